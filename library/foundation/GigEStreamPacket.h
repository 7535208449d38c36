// The GigE image-stream wire formats: GVSP packet headers of GVCP cameras, the native stream
// packets of cameras that speak only the maker's protocol, and the filter driver's 154-byte
// stream configuration block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvex2 {
namespace GigEStreamPacket {

// GVSP: bytes 0-3 status and block id (not examined), byte 4 the packet format, bytes 5-7 the
// big-endian packet id, data from byte 8.
constexpr size_t kGvspHeaderSize = 8;
constexpr uint8_t kGvspLeader = 1;
constexpr uint8_t kGvspTrailer = 2;
constexpr uint8_t kGvspPayload = 3;
constexpr uint32_t kGvspMaxPacketId = 0x00FFFFFF;

struct Gvsp {
    uint8_t format = 0;
    uint32_t packetId = 0;
    const uint8_t* payload = nullptr;  // points into the datagram
    size_t payloadSize = 0;
};
// Splits a GVSP datagram; false when it is shorter than the header.
bool DecodeGvsp(const uint8_t* datagram, size_t size, Gvsp* packet);
// The 8-byte header of a GVSP packet (status 0) into `out`. Returns the header size.
size_t EncodeGvspHeader(uint16_t blockId, uint8_t format, uint32_t packetId, uint8_t* out);

// Native stream packet: a big-endian sequence number within the frame, data from byte 2.
// Sequence number 0 opens a frame.
constexpr size_t kNativeHeaderSize = 2;

struct Native {
    uint16_t sequence = 0;
    const uint8_t* payload = nullptr;  // points into the datagram
    size_t payloadSize = 0;
};
// Splits a native stream datagram; false when it is shorter than the header.
bool DecodeNative(const uint8_t* datagram, size_t size, Native* packet);
// The 2-byte header of a native stream packet into `out`. Returns the header size.
size_t EncodeNativeHeader(uint16_t sequence, uint8_t* out);

// The filter driver's stream configuration block.
constexpr size_t kFilterBlockSize = 154;
struct FilterBlock {
    uint32_t cameraAddress = 0;  // host order
    uint16_t streamPort = 0;
    uint32_t packetSize = 0;
    uint32_t imageSize = 0;
    uint32_t frameTimeMs = 0;  // the estimated frame time; the block carries twice max(it, 100)
};
// Fills all 154 bytes of `out`; the bytes the driver does not read are zero.
void EncodeFilterBlock(const FilterBlock& block, uint8_t out[kFilterBlockSize]);
// Packets of one frame as the driver counts them: floor(imageSize / (packetSize - 36) + 0.5);
// 0 when packetSize is 36 or less.
uint32_t FilterPacketsPerFrame(uint32_t imageSize, uint32_t packetSize);

}  // namespace GigEStreamPacket
}  // namespace Korvex2

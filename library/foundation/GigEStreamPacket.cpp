// GVSP and native stream packet headers and the filter driver's configuration block on the wire.
#include "library/foundation/GigEStreamPacket.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ByteOrder.h"

namespace Korvex2 {
namespace GigEStreamPacket {

namespace {
// Offsets within the 8-byte GVSP header: the format byte sits at 4 and the packet id fills bytes 5
// to 7, so the header ends exactly where the payload starts.
constexpr size_t kGvspFormatAt = 4;
constexpr size_t kGvspPacketIdAt = 5;
// Subtracted from the packet size before the image is divided, so a 1500-byte packet counts as
// 1464 image bytes.
constexpr uint32_t kFilterHeaderOverhead = 36;  // the driver's per-packet overhead
// Added to the packet size stored at byte 6, so packetSize 1500 goes into the block as 1514.
constexpr uint32_t kFilterFrameOverhead = 14;   // Ethernet header added to each packet
// With this floor, frameTimeMs 40 is stored as 200 and 150 as 300.
constexpr uint32_t kFilterMinimumFrameMs = 100;
}  // namespace

bool DecodeGvsp(const uint8_t* datagram, size_t size, Gvsp* packet) {
    if (datagram == nullptr || size < kGvspHeaderSize) return false;
    packet->format = datagram[kGvspFormatAt];
    // The byte at 5 becomes bits 23-16 and the big-endian word at 6-7 the low 16 bits: bytes 01 02
    // 03 give 0x010203.
    packet->packetId = uint32_t(datagram[kGvspPacketIdAt]) << 16 |
                       kx2platform::LoadBe16(datagram + kGvspPacketIdAt + 1);
    packet->payload = datagram + kGvspHeaderSize;
    packet->payloadSize = size - kGvspHeaderSize;
    return true;
}

size_t EncodeGvspHeader(uint16_t blockId, uint8_t format, uint32_t packetId, uint8_t* out) {
    kx2platform::StoreBe16(out, 0);
    kx2platform::StoreBe16(out + 2, blockId);
    out[kGvspFormatAt] = format;
    // Only the low 24 bits of packetId reach the wire; any higher bits are dropped, in line with
    // kGvspMaxPacketId.
    out[kGvspPacketIdAt] = uint8_t(packetId >> 16);
    kx2platform::StoreBe16(out + kGvspPacketIdAt + 1, uint16_t(packetId));
    return kGvspHeaderSize;
}

bool DecodeNative(const uint8_t* datagram, size_t size, Native* packet) {
    if (datagram == nullptr || size < kNativeHeaderSize) return false;
    packet->sequence = kx2platform::LoadBe16(datagram);
    packet->payload = datagram + kNativeHeaderSize;
    packet->payloadSize = size - kNativeHeaderSize;
    return true;
}

size_t EncodeNativeHeader(uint16_t sequence, uint8_t* out) {
    kx2platform::StoreBe16(out, sequence);
    return kNativeHeaderSize;
}

uint32_t FilterPacketsPerFrame(uint32_t imageSize, uint32_t packetSize) {
    // Keeps the unsigned difference below from wrapping and the divisor from being zero.
    if (packetSize <= kFilterHeaderOverhead) return 0;
    // Adding 0.5 before floor rounds to the nearest count: imageSize 1000000 with packetSize 1500
    // gives 1000000 / 1464 = 683.06, stored as 683.
    return uint32_t(
        std::floor(double(imageSize) / double(packetSize - kFilterHeaderOverhead) + 0.5));
}

void EncodeFilterBlock(const FilterBlock& block, uint8_t out[kFilterBlockSize]) {
    // Bytes 14 to 76 and 86 to 153 are never written below, so this zeroing is what leaves them 0.
    std::memset(out, 0, kFilterBlockSize);
    // Address and port in network byte order, the rest little-endian.
    kx2platform::StoreBe32(out + 0, block.cameraAddress);
    kx2platform::StoreBe16(out + 4, block.streamPort);
    kx2platform::StoreLe32(out + 6, block.packetSize + kFilterFrameOverhead);
    kx2platform::StoreLe32(out + 10, FilterPacketsPerFrame(block.imageSize, block.packetSize));
    kx2platform::StoreLe32(out + 77, 2 * std::max(block.frameTimeMs, kFilterMinimumFrameMs));
    kx2platform::StoreLe32(out + 81, 0);
    out[85] = 0;
}

}  // namespace GigEStreamPacket
}  // namespace Korvex2

// GVCP (GigE Vision control protocol) READREG and WRITEREG on the wire: command and
// acknowledgement headers and register payloads, all big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvex2 {
namespace GvcpPacket {

constexpr size_t kHeaderSize = 8;
constexpr uint8_t kKey = 0x42;
constexpr uint8_t kFlagAckRequired = 0x01;
constexpr uint16_t kReadRegCommand = 0x0080;
constexpr uint16_t kReadRegAck = 0x0081;
constexpr uint16_t kWriteRegCommand = 0x0082;
constexpr uint16_t kWriteRegAck = 0x0083;
constexpr uint16_t kStatusSuccess = 0x0000;
constexpr uint16_t kStatusInvalidAddress = 0x8003;
constexpr size_t kWriteRegAckSize = 12;

// READREG of `count` consecutive registers from `first`: 8 + 4 x count bytes into `out`.
size_t EncodeReadReg(uint16_t requestId, uint32_t first, uint32_t count, uint8_t* out);
// WRITEREG of `count` (address, value) pairs from `first`: 8 + 8 x count bytes into `out`.
size_t EncodeWriteReg(uint16_t requestId, uint32_t first, const uint32_t* values, uint32_t count,
                      uint8_t* out);

struct Ack {
    uint16_t status = 0;
    uint16_t answer = 0;
    uint16_t length = 0;  // payload length the header announces
    uint16_t requestId = 0;
    const uint8_t* payload = nullptr;  // points into the datagram
    size_t payloadSize = 0;            // bytes actually present after the header
};
// Splits an acknowledgement; false when it is shorter than the header.
bool DecodeAck(const uint8_t* datagram, size_t size, Ack* ack);
// The READREG values of an accepted acknowledgement: false unless it carries exactly `count`.
bool DecodeReadRegValues(const Ack& ack, uint32_t count, uint32_t* values);

}  // namespace GvcpPacket
}  // namespace Korvex2

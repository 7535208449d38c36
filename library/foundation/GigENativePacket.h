// The maker's native GigE register protocol on the wire: an 8-byte big-endian header (operation
// with the space code, address low, length) and little-endian payload quadlets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvex2 {
namespace GigENativePacket {

constexpr size_t kHeaderSize = 8;
constexpr uint16_t kReadOperation = 0xC000;   // or-ed with the space code
constexpr uint16_t kWriteOperation = 0x4000;  // or-ed with the space code
constexpr uint32_t kMaxPayload = 512;

// The space code of a 48-bit address's high part: 0xFFFF -> 0x7F (register space), 0xD000 ->
// 0x80, 0xD001 -> 0x81 (boot-monitor memory). False for any other high part.
bool SpaceCode(uint16_t addressHigh, uint8_t* code);

// A read request: 8 bytes written to `out`. Returns the datagram size.
size_t EncodeReadRequest(uint8_t spaceCode, uint32_t address, uint16_t length, uint8_t* out);
// A write of `quadlets` host-order values, each sent least significant byte first. `out` holds
// 8 + 4 x quadlets bytes. Returns the datagram size.
size_t EncodeWrite(uint8_t spaceCode, uint32_t address, const uint32_t* values, uint32_t quadlets,
                   uint8_t* out);

struct Answer {
    uint16_t operation = 0;
    uint32_t address = 0;
    const uint8_t* payload = nullptr;  // points into the datagram
    size_t payloadSize = 0;
};
// Splits a received datagram; false when it is shorter than the header.
bool DecodeAnswer(const uint8_t* datagram, size_t size, Answer* answer);
// A write acknowledgement: first byte not 0 and the address repeated; a read answer to the
// same address (its first byte carries the read mark, 0x80) is none, so a write whose request
// was lost is never taken as done on a read's answer.
bool IsWriteAck(const Answer& answer, uint32_t address);
// The read answer to a request: its address field repeats the address and it carries exactly
// `length` bytes. The operation word plays no part: not every camera echoes it.
bool IsReadAnswer(const Answer& answer, uint32_t address, uint32_t length);
// Copies `quadlets` little-endian payload quadlets into host-order values.
void DecodeQuadlets(const uint8_t* payload, uint32_t quadlets, uint32_t* values);

}  // namespace GigENativePacket
}  // namespace Korvex2

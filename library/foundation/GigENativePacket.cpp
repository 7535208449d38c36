// Encoder and decoder of the native GigE register protocol.
#include "library/foundation/GigENativePacket.h"

#include "platform/ByteOrder.h"

namespace Korvex2 {
namespace GigENativePacket {

using namespace kx2platform;

namespace {
struct SpaceEntry {
    uint16_t addressHigh;
    uint8_t code;
};
constexpr SpaceEntry kSpaces[] = {{0xFFFF, 0x7F}, {0xD000, 0x80}, {0xD001, 0x81}};
// The bit of the first byte that marks a read: set in a read answer that echoes its request
// (0xC0) and in those of cameras that answer reads with 0x80 or 0xFF there; never in a write's.
constexpr uint8_t kReadMark = 0x80;

void EncodeHeader(uint16_t operation, uint32_t address, uint16_t length, uint8_t* out) {
    StoreBe16(out, operation);
    StoreBe32(out + 2, address);
    StoreBe16(out + 6, length);
}
}  // namespace

bool SpaceCode(uint16_t addressHigh, uint8_t* code) {
    for (const auto& entry : kSpaces) {
        if (entry.addressHigh == addressHigh) {
            *code = entry.code;
            return true;
        }
    }
    return false;
}

size_t EncodeReadRequest(uint8_t spaceCode, uint32_t address, uint16_t length, uint8_t* out) {
    EncodeHeader(uint16_t(kReadOperation | spaceCode), address, length, out);
    return kHeaderSize;
}

size_t EncodeWrite(uint8_t spaceCode, uint32_t address, const uint32_t* values, uint32_t quadlets,
                   uint8_t* out) {
    EncodeHeader(uint16_t(kWriteOperation | spaceCode), address, uint16_t(quadlets * 4), out);
    for (uint32_t i = 0; i < quadlets; ++i) StoreLe32(out + kHeaderSize + 4 * i, values[i]);
    return kHeaderSize + 4 * size_t(quadlets);
}

bool DecodeAnswer(const uint8_t* datagram, size_t size, Answer* answer) {
    if (size < kHeaderSize) return false;
    answer->operation = LoadBe16(datagram);
    answer->address = LoadBe32(datagram + 2);
    answer->payload = datagram + kHeaderSize;
    answer->payloadSize = size - kHeaderSize;
    return true;
}

bool IsWriteAck(const Answer& answer, uint32_t address) {
    const uint8_t first = uint8_t(answer.operation >> 8);
    return first != 0 && (first & kReadMark) == 0 && answer.address == address;
}

bool IsReadAnswer(const Answer& answer, uint32_t address, uint32_t length) {
    return answer.address == address && answer.payloadSize == length;
}

void DecodeQuadlets(const uint8_t* payload, uint32_t quadlets, uint32_t* values) {
    for (uint32_t i = 0; i < quadlets; ++i) values[i] = LoadLe32(payload + 4 * i);
}

}  // namespace GigENativePacket
}  // namespace Korvex2

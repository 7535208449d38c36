// Encoder and decoder of the GVCP register commands.
#include "library/foundation/GvcpPacket.h"

#include "platform/ByteOrder.h"

namespace Korvex2 {
namespace GvcpPacket {

using namespace kx2platform;

namespace {
// Every command starts with the same key and acknowledge-required flag, and the length field
// counts only the payload after the 8-byte header.
void EncodeHeader(uint16_t command, uint16_t length, uint16_t requestId, uint8_t* out) {
    out[0] = kKey;
    out[1] = kFlagAckRequired;
    StoreBe16(out + 2, command);
    StoreBe16(out + 4, length);
    StoreBe16(out + 6, requestId);
}
}  // namespace

size_t EncodeReadReg(uint16_t requestId, uint32_t first, uint32_t count, uint8_t* out) {
    // Each payload word is a register address: first 0x100 with count 2 sends 0x100 and 0x104, a
    // 16-byte datagram with length 8.
    EncodeHeader(kReadRegCommand, uint16_t(4 * count), requestId, out);
    for (uint32_t i = 0; i < count; ++i) StoreBe32(out + kHeaderSize + 4 * i, first + 4 * i);
    return kHeaderSize + 4 * size_t(count);
}

size_t EncodeWriteReg(uint16_t requestId, uint32_t first, const uint32_t* values, uint32_t count,
                      uint8_t* out) {
    // Each register takes 8 bytes, address then value, so count 3 makes a 24-byte payload and a
    // 32-byte datagram.
    EncodeHeader(kWriteRegCommand, uint16_t(8 * count), requestId, out);
    for (uint32_t i = 0; i < count; ++i) {
        StoreBe32(out + kHeaderSize + 8 * i, first + 4 * i);
        StoreBe32(out + kHeaderSize + 8 * i + 4, values[i]);
    }
    return kHeaderSize + 8 * size_t(count);
}

bool DecodeAck(const uint8_t* datagram, size_t size, Ack* ack) {
    if (size < kHeaderSize) return false;
    // No field is checked here; matching the answer code and request id is left to the caller.
    ack->status = LoadBe16(datagram);
    ack->answer = LoadBe16(datagram + 2);
    ack->length = LoadBe16(datagram + 4);
    ack->requestId = LoadBe16(datagram + 6);
    ack->payload = datagram + kHeaderSize;
    ack->payloadSize = size - kHeaderSize;
    return true;
}

bool DecodeReadRegValues(const Ack& ack, uint32_t count, uint32_t* values) {
    size_t needed = 4 * size_t(count);
    // The announced length must equal the needed bytes exactly, while extra bytes actually
    // received are tolerated.
    if (ack.length != needed || ack.payloadSize < needed) return false;
    for (uint32_t i = 0; i < count; ++i) values[i] = LoadBe32(ack.payload + 4 * i);
    return true;
}

}  // namespace GvcpPacket
}  // namespace Korvex2

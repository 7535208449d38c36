// Encoding and decoding of the driver stand-in's frames.
#include "platform/DriverIoFrame.h"

#include <cstring>

#include "platform/ByteOrder.h"

namespace kx2platform {

// Lays out the header at offsets 0 (type), 4 (tag), 12 (code), 16 (output capacity) and 20
// (payload length), then an Event's GUID field, then the payload. An event with 10 payload bytes
// is 24 + 38 + 10 = 72 bytes.
std::vector<uint8_t> EncodeFrame(const DriverFrame& frame) {
    const bool isEvent = frame.type == FrameType::Event;
    std::vector<uint8_t> bytes(kFrameHeaderBytes + (isEvent ? kGuidTextBytes : 0) +
                               frame.payload.size());
    StoreLe32(&bytes[0], uint32_t(frame.type));
    StoreLe64(&bytes[4], frame.tag);
    StoreLe32(&bytes[12], frame.code);
    StoreLe32(&bytes[16], frame.outputCapacity);
    StoreLe32(&bytes[20], uint32_t(frame.payload.size()));
    size_t at = kFrameHeaderBytes;
    if (isEvent) {
        // The GUID field is zero-filled first, so a shorter GUID is NUL-padded and a longer one is
        // cut at 38 characters.
        std::memset(&bytes[at], 0, kGuidTextBytes);
        std::memcpy(
            &bytes[at], frame.eventGuid.data(),
            frame.eventGuid.size() < kGuidTextBytes ? frame.eventGuid.size() : kGuidTextBytes);
        at += kGuidTextBytes;
    }
    if (!frame.payload.empty()) std::memcpy(&bytes[at], frame.payload.data(), frame.payload.size());
    return bytes;
}

bool DecodeFrame(const uint8_t* bytes, size_t length, DriverFrame* frame) {
    if (bytes == nullptr || frame == nullptr || length < kFrameHeaderBytes) return false;
    uint32_t type = LoadLe32(&bytes[0]);
    // Only types 1 to 5 are accepted.
    if (type < uint32_t(FrameType::Request) || type > uint32_t(FrameType::Subscribe)) return false;
    DriverFrame decoded;
    decoded.type = FrameType(type);
    decoded.tag = LoadLe64(&bytes[4]);
    decoded.code = LoadLe32(&bytes[12]);
    decoded.outputCapacity = LoadLe32(&bytes[16]);
    uint32_t payloadLength = LoadLe32(&bytes[20]);
    size_t at = kFrameHeaderBytes;
    if (decoded.type == FrameType::Event) {
        if (length - at < kGuidTextBytes) return false;
        const char* guid = reinterpret_cast<const char*>(&bytes[at]);
        // strnlen stops at the first NUL, which removes the padding added by EncodeFrame.
        decoded.eventGuid.assign(guid, strnlen(guid, kGuidTextBytes));
        at += kGuidTextBytes;
    }
    // The declared payload length must equal the bytes left, exactly, so any extra or missing
    // bytes reject the frame.
    if (length - at != payloadLength) return false;
    decoded.payload.assign(bytes + at, bytes + length);
    *frame = std::move(decoded);
    return true;
}

}  // namespace kx2platform

// The driver stand-in's wire format: the frames that travel on a device socket between the
// library (client) and a device (server). All numbers little-endian; lengths checked on decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kx2platform {

enum class FrameType : uint32_t {
    Request = 1,    // {tag, I/O control code, output capacity, input bytes}
    Reply = 2,      // {tag, Windows error code, output bytes}
    Cancel = 3,     // {tag}: cancel a pending request; its reply then carries 995
    Event = 4,      // device event on an event connection: {event GUID text, event text}
    Subscribe = 5,  // {tag}: makes the connection the device's event connection; replied to
};

struct DriverFrame {
    FrameType type = FrameType::Request;
    uint64_t tag = 0;
    uint32_t code = 0;             // Request: I/O control code; Reply: Windows error code
    uint32_t outputCapacity = 0;   // Request only
    std::vector<uint8_t> payload;  // Request: input; Reply: output; Event: the event text
    std::string eventGuid;         // Event only: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
};

// Header: u32 type, u64 tag, u32 code, u32 outputCapacity, u32 payload length; then for an
// Event the 38-character GUID text; then the payload.
constexpr size_t kFrameHeaderBytes = 24;
constexpr size_t kGuidTextBytes = 38;
// Largest frame a device socket carries (a reply to the largest request included).
constexpr size_t kMaxFrameBytes = 160 * 1024;

std::vector<uint8_t> EncodeFrame(const DriverFrame& frame);
// False when the bytes are not one whole, well-formed frame.
bool DecodeFrame(const uint8_t* bytes, size_t length, DriverFrame* frame);

}  // namespace kx2platform

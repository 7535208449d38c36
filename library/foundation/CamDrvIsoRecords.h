// The request records of the 1394/USB drivers' stream I/O controls (set-up, listen, receive)
// and the camera's channel-and-speed register value, built and read here only. Numbers in the
// records are little-endian; answers are length-checked before any field is read.
#pragma once

#include <cstdint>
#include <vector>

#include "library/foundation/HALDeviceRecord.h"
#include "library/foundation/HardwareInterface.h"

namespace Korvex2 {
namespace CamDrvIsoRecord {

constexpr uint32_t kStartBytes = 176;
constexpr uint32_t kListenBytes = 44;
constexpr uint32_t kReceiveBytes = 48;
constexpr uint32_t kStopBytes = 8;
constexpr uint32_t kFirstRequestFlag = 3;  // the first request of a buffer starts an image
constexpr uint32_t kNextRequestFlag = 2;
constexpr uint32_t kIncompleteStatus = 23;  // receive status of an image with data missing
constexpr uint32_t kMaxChannel = 63;

// IsoStartRequest of a stream with these parameters on a device of `kind`.
std::vector<uint8_t> EncodeStart(const IsoStreamParams& params, HALDeviceKind kind,
                                 uint16_t nodeAddress, uint8_t bandwidthAllocation);
// The granted channel (byte 4) and the refusal word (byte 128); false when the answer is short.
bool DecodeStartAnswer(const std::vector<uint8_t>& answer, uint32_t* channel, uint32_t* refused);
// IsoListenRequest for the granted channel; the node number as in the start request.
std::vector<uint8_t> EncodeListen(HALDeviceKind kind, uint16_t nodeAddress, uint32_t channel);
// The 48-byte receive request of `bytes` bytes into `data`.
std::vector<uint8_t> EncodeReceive(const void* data, uint32_t bytes, uint32_t flag,
                                   HALDeviceKind kind, uint16_t nodeAddress, uint32_t channel);
struct ReceiveAnswer {
    int64_t arrivalTime = 0;
    uint32_t sequence = 0;
    uint32_t status = 0;
    const uint8_t* data = nullptr;  // the received bytes, after the record
    uint32_t dataBytes = 0;
};
// False when the answer is shorter than the record or carries more data than was asked for.
bool DecodeReceive(const std::vector<uint8_t>& answer, uint32_t asked, ReceiveAnswer* decoded);

// Value of the camera's ISO_CHANNEL / ISO_SPEED register for a stream on `channel` at
// `halSpeed` on a bus whose fastest speed is `fastest`; false when the layout cannot carry the
// channel (above 63, or above 15 in the legacy layout).
bool ChannelSpeedValue(uint32_t channel, int32_t halSpeed, HALSpeed fastest, uint32_t* value);

}  // namespace CamDrvIsoRecord
}  // namespace Korvex2

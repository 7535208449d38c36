// Encoders and decoders of the 1394/USB stream requests.
#include "library/foundation/CamDrvIsoRecords.h"

#include <cstring>

#include "library/foundation/CamDrv.h"
#include "platform/ByteOrder.h"

namespace Korvex2 {
namespace CamDrvIsoRecord {

using kx2platform::LoadLe32;
using kx2platform::LoadLe64;
using kx2platform::StoreLe16;
using kx2platform::StoreLe32;
using kx2platform::StoreLe64;

namespace {
// ChannelSpeedValue checks against this only after the six-bit layout has been ruled out; the
// legacy value shifts the channel left by 28, so only four bits remain for it.
constexpr uint32_t kLegacyMaxChannel = 15;  // the legacy layout has four channel bits

// Only these three kinds get byte 124 of the start request filled with the packet size; for every
// other kind it stays zero.
bool NeedsPacketSize(HALDeviceKind kind) {
    return kind == HALDeviceKind::Ieee1394Imaging || kind == HALDeviceKind::Ieee1394CameraB ||
           kind == HALDeviceKind::Ieee1394Bus;
}
// Only a USB node puts its node number, masked by kNodeNumberMask, into the start, listen and
// receive records; every other kind writes 0 there.
uint16_t NodeField(HALDeviceKind kind, uint16_t nodeAddress) {
    return kind == HALDeviceKind::UsbNode ? uint16_t(nodeAddress & kNodeNumberMask) : 0;
}
}  // namespace

// The vector starts zero-filled, so every field not written below goes to the driver as zero.
std::vector<uint8_t> EncodeStart(const IsoStreamParams& params, HALDeviceKind kind,
                                 uint16_t nodeAddress, uint8_t bandwidthAllocation) {
    std::vector<uint8_t> r(kStartBytes, 0);
    const bool kind0 = kind == HALDeviceKind::Ieee1394CameraA;
    uint32_t speedFlag = 0;
    // A speed outside 0 to 6 is never cast to HALSpeed: the two speed fields then stay 0.
    if (params.halSpeed >= 0 && params.halSpeed <= 6) {
        speedFlag = SpeedFlagOf(static_cast<HALSpeed>(params.halSpeed));
    }
    StoreLe32(&r[0], 0xFFFFFFFF);
    StoreLe32(&r[20], speedFlag);
    StoreLe32(&r[40], speedFlag);
    StoreLe32(&r[64], kind0 ? 0 : 1);
    StoreLe32(&r[80], params.driverValue1);
    StoreLe32(&r[84], params.driverValue2);
    StoreLe32(&r[88], 1);
    StoreLe32(&r[92], 1);
    StoreLe32(&r[96], kind0 ? 1 : 0);
    // Each request covers the whole buffer unless there are several notifications and the segment
    // is smaller. Example: buffer 1,000,000 bytes, 4 notifications, segment 250,000 gives 250,000;
    // with 1 notification it stays 1,000,000.
    uint32_t perRequest = params.bufferSize;
    if (params.numNotifications != 1 && params.notificationSegmentSize < perRequest) {
        perRequest = params.notificationSegmentSize;
    }
    StoreLe32(&r[112], perRequest);
    StoreLe32(&r[116], kind0 ? 16 : 0);
    StoreLe32(&r[120], kind0 ? 16 : 0);
    if (NeedsPacketSize(kind)) StoreLe32(&r[124], params.packetSize);
    // Total receive requests of the stream, e.g. 8 buffers × 4 notifications = 32.
    StoreLe32(&r[136], params.numBuffers * params.numNotifications);
    StoreLe16(&r[140], NodeField(kind, nodeAddress));
    // Low nibble carries the allocation, high nibble its complement. Example: allocation 0x25
    // masks to 5, giving byte 0xA5.
    const uint8_t allocation = bandwidthAllocation & 0x0F;
    r[142] = uint8_t(allocation | ((~allocation & 0x0F) << 4));
    return r;
}

// On a short answer neither output is written.
bool DecodeStartAnswer(const std::vector<uint8_t>& answer, uint32_t* channel, uint32_t* refused) {
    if (answer.size() < kStartBytes) return false;
    *channel = LoadLe32(&answer[4]);
    *refused = LoadLe32(&answer[128]);
    return true;
}

// Byte 10 is the channel's low eight bits and byte 11 their complement. Example: channel 5 gives
// 0x05, 0xFA.
std::vector<uint8_t> EncodeListen(HALDeviceKind kind, uint16_t nodeAddress, uint32_t channel) {
    std::vector<uint8_t> r(kListenBytes, 0);
    StoreLe16(&r[8], NodeField(kind, nodeAddress));
    r[10] = uint8_t(channel);
    r[11] = uint8_t(~channel);
    return r;
}

std::vector<uint8_t> EncodeReceive(const void* data, uint32_t bytes, uint32_t flag,
                                   HALDeviceKind kind, uint16_t nodeAddress, uint32_t channel) {
    std::vector<uint8_t> r(kReceiveBytes, 0);
    // The buffer address is widened to 64 bits, so the field has the same width in 32- and 64-bit
    // builds.
    StoreLe64(&r[16], static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data)));
    StoreLe32(&r[28], flag);
    StoreLe32(&r[32], bytes);
    StoreLe16(&r[36], NodeField(kind, nodeAddress));
    r[38] = uint8_t(channel);
    r[39] = uint8_t(~channel);
    return r;
}

// The data follows the 48-byte record and `decoded->data` points into `answer`, so `answer` must
// outlive its use. Example: 48 + 1000 bytes with 800 asked returns false.
bool DecodeReceive(const std::vector<uint8_t>& answer, uint32_t asked, ReceiveAnswer* decoded) {
    if (answer.size() < kReceiveBytes) return false;
    const size_t dataBytes = answer.size() - kReceiveBytes;
    if (dataBytes > asked) return false;
    decoded->arrivalTime = static_cast<int64_t>(LoadLe64(&answer[0]));
    decoded->sequence = LoadLe32(&answer[24]);
    decoded->status = LoadLe32(&answer[40]);
    decoded->data = answer.data() + kReceiveBytes;
    decoded->dataBytes = static_cast<uint32_t>(dataBytes);
    return true;
}

// Fastest 3 to 5 uses the six-bit layout: bit 15, channel at bits 8–13, speed in the low three
// bits. Example: channel 10 at speed 2 gives 0x8A02. Otherwise the legacy layout is used: speeds
// 0, 1, 2 keep their value, 6 becomes 2 (6 & 3), and any other speed is taken as 2. Example:
// channel 3 at speed 1 gives 0x31000000.
bool ChannelSpeedValue(uint32_t channel, int32_t halSpeed, HALSpeed fastest, uint32_t* value) {
    if (channel > kMaxChannel) return false;
    const uint32_t top = static_cast<uint32_t>(fastest);
    if (top >= 3 && top <= 5) {
        *value = 0x8000 | (channel & 0x3F) << 8 | (uint32_t(halSpeed) & 7);
        return true;
    }
    if (channel > kLegacyMaxChannel) return false;
    uint32_t speed = 2;
    if (halSpeed == 0 || halSpeed == 1 || halSpeed == 2 || halSpeed == 6) {
        speed = uint32_t(halSpeed) & 3;
    }
    *value = channel << 28 | speed << 24;
    return true;
}

}  // namespace CamDrvIsoRecord
}  // namespace Korvex2

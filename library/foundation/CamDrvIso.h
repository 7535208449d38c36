// Isochronous reception from IEEE-1394 and USB cameras over the drivers: sets a stream up with
// the driver (channel, listen request, the camera's channel-and-speed register), keeps every
// buffer of the stream engine's array posted as receive requests, runs the receive thread that
// collects them in order and reports each notification, takes buffers back, and tears it down.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "library/foundation/CamDrv.h"
#include "library/foundation/HALDeviceRecord.h"
#include "library/foundation/HardwareInterface.h"

namespace Korvex2 {

// Waits of the reception; tests may shorten them.
namespace IsoLimits {
// The receive thread looks at its running flag this often while it waits for a request.
constexpr int kReceiveSliceMs = 50;
// The whole stop (the USB ISO_EN read-back, the stop request and the replies of every
// cancelled request) ends by this deadline however the driver behaves.
constexpr int kStopDeadlineMs = 2000;
// Within it, the replies of the cancelled requests are waited for at most this long for each
// receive request of the stream (all together, not one after the other): USB cameras and
// 1394 nodes behind a USB bridge (kinds 4 and 5) answer slower than the other kinds.
constexpr int kCancelWaitPerRequestMs = 100;
constexpr int kCancelWaitPerRequestFastMs = 2;
// USB stop: ISO_EN is read back this many times, this far apart, until it reads 0.
constexpr int kIsoEnableReadBacks = 10;
constexpr int kIsoEnableReadBackPauseMs = 100;
// The driver stand-in carries at most 160 KiB a reply: a receive request is sent as chunks of at
// most this many bytes, which complete in order.
constexpr uint32_t kReceiveChunkBytes = 128 * 1024;
}  // namespace IsoLimits

// The stream's set-up, made by CamDrvIsoInit, referred to by the record's isoSetup and the
// stream parameters' halStreamHandle, freed by CamDrvIsoCleanup (or at once by a failed set-up).
struct IsoSetupRecord {
    std::vector<uint8_t> startRequest;
    std::vector<uint8_t> listenRequest;
    CamDrvHandle receiveHandle;  // the kept connection for the stream's asynchronous requests
    uint64_t listenTag = 0;
    bool listenPosted = false;
};

// One receive request of a buffer (one notification), sent as chunks.
struct IsoReceiveRequest {
    uint32_t offset = 0;  // in the buffer
    uint32_t bytes = 0;
    uint32_t flag = 0;
    std::vector<uint64_t> tags;  // one per chunk, of the current posting
};

// The requests of one buffer; its entry's halRequests points here.
struct IsoBufferRequests {
    std::vector<IsoReceiveRequest> requests;
};

// The receive thread's record, made by CamDrvIsoStart, freed by CamDrvIsoStop.
struct IsoPrivateInfo {
    std::atomic<bool> running{true};  // cleared by the stop; read by the thread between waits
    // Set by the stop once it has told the driver to stop. Until then the thread goes on
    // collecting (and dropping) what arrives: on the driver stand-in the data travels in the
    // replies, and replies nobody reads would hold up the device's answers to the stop itself.
    std::atomic<bool> transferEnded{false};
    kx2platform::DriverHandle* receiveHandle = nullptr;
    uint32_t numBuffers = 0;
    HALBufferEntry* entries = nullptr;
    std::mutex queueMutex;  // guards pendingQueue
    std::condition_variable queued;
    std::deque<HALBufferEntry*> pendingQueue;  // posted buffers, in the order they fill
    BufferArrivedFunction bufferArrived = nullptr;
    void* callbackContext = nullptr;
    std::thread thread;
    // Serialises postings: guards the requests' tags while they are rewritten and `outstanding`.
    std::mutex submitMutex;
    std::set<uint64_t> outstanding;  // posted chunks whose replies are not collected yet
    uint32_t notificationsPerBuffer = 1;
    std::vector<std::unique_ptr<IsoBufferRequests>> requests;  // one per entry
    HALDeviceKind kind = HALDeviceKind::Ieee1394CameraA;
    uint16_t nodeAddress = 0;
    uint32_t channel = 0;
};

// Bytes of each receive request of one buffer, from the record's stream fields: the whole
// buffer, or one packet, the rest of the first segment, whole segments and the rest of the
// buffer. A segment of one packet leaves the second request 0 bytes: it is never posted, and
// its notification comes with the first one's. Empty when they do not tile the buffer.
std::vector<uint32_t> CamDrvIsoRequestBytes(const HALDeviceRecord& record);

// Results besides the shared ones: 1 failed or not running, 2 no record, 21 a request failed,
// 25 the device cannot be opened; 9 the packet size marks exceeded bandwidth. A record carries
// one stream: set-up answers 1 while another set-up is on the record, and clean-up frees only
// the set-up named by its parameters, answering 1 while that stream still receives.
HALResult CamDrvIsoInit(HALDeviceRecord* record, IsoStreamParams* params);
HALResult CamDrvIsoStart(HALDeviceRecord* record, HALBufferArray* buffers,
                         BufferArrivedFunction bufferArrived, void* callbackContext);
HALResult CamDrvRequeueBuffer(HALDeviceRecord* record, HALBufferEntry* entry);
// Ends the transfer, the receive thread and every request, also when the device is gone (then
// 25 after the clean-up of this side).
HALResult CamDrvIsoStop(HALDeviceRecord* record);
HALResult CamDrvIsoCleanup(HALDeviceRecord* record, IsoStreamParams params);
// Whether a stream receives on the record (started and not yet stopped), whoever started it.
bool CamDrvIsoReceiving(HALDeviceRecord* record);

// The hardware-layer entry points of IEEE1394Interface and UsbInterface (same for both buses).
inline HALResult HAL_IsoInit(HALDeviceRecord* record, IsoStreamParams* params) {
    return CamDrvIsoInit(record, params);
}
inline HALResult HAL_IsoStart(HALDeviceRecord* record, HALBufferArray* buffers,
                              BufferArrivedFunction bufferArrived, void* context) {
    return CamDrvIsoStart(record, buffers, bufferArrived, context);
}
inline HALResult HAL_RequeueBuffer(HALDeviceRecord* record, HALBufferEntry* entry) {
    return CamDrvRequeueBuffer(record, entry);
}
inline HALResult HAL_IsoStop(HALDeviceRecord* record) { return CamDrvIsoStop(record); }
inline HALResult HAL_IsoCleanup(HALDeviceRecord* record, IsoStreamParams params) {
    return CamDrvIsoCleanup(record, params);
}
inline bool HAL_IsoReceiving(HALDeviceRecord* record) { return CamDrvIsoReceiving(record); }

}  // namespace Korvex2

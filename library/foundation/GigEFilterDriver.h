// Client of the GigE filter driver, which takes a GVCP camera's stream packets off the adapter
// and hands whole frames to the library's image buffers. The driver is reached through the
// driver stand-in at <DeviceRoot>/gige-filter/RIZORIR; where nothing serves it, it is absent.
// Every entry point returns 1 on success and 0 on failure and records a failure code for the
// calling thread (BRDLNXGetFailure).
#pragma once

#include <cstdint>

namespace Korvex2 {

// The driver's device and its requests.
constexpr const char* kFilterDriverClass = "gige-filter";
constexpr const char* kFilterDriverName = "RIZORIR";
constexpr uint32_t kFilterConfigure = 0x222000;      // in: the 154-byte configuration block
constexpr uint32_t kFilterQueueBuffer = 0x22200A;    // out: one image buffer to fill
constexpr uint32_t kFilterWaitForFrame = 0x22200C;   // out: the 200-byte answer (+ frame bytes)
constexpr uint32_t kFilterRequeueBuffer = 0x222010;  // in: 8 bytes, a buffer address
constexpr uint32_t kFilterConfigSize = 154;
constexpr uint32_t kFilterAnswerSize = 200;
constexpr uint32_t kFilterFrameInfoSize = 124;

// Failure codes of the calling thread's last entry point.
namespace FilterFailure {
constexpr uint32_t kNone = 0;
constexpr uint32_t kOpen = 1;
constexpr uint32_t kConfigure = 2;
constexpr uint32_t kCompletionPort = 3;
constexpr uint32_t kAllocation = 4;
constexpr uint32_t kQueueBuffer = 5;
constexpr uint32_t kWait = 6;
constexpr uint32_t kTimeout = 8;
constexpr uint32_t kRequeue = 9;
}  // namespace FilterFailure

// One client per stream; made by BRDLNXOpen, freed by BRDLNXClose.
struct BRDLNXClient;

int BRDLNXInit();
int BRDLNXFini();
// 1 when the driver's device can be opened (it is closed again at once); else 0, code 1.
int BRDLNXIsDriverPresent();
int BRDLNXOpen(const uint8_t configuration[kFilterConfigSize], BRDLNXClient** client);
// Cancels and collects every request still with the driver, then frees the client.
int BRDLNXClose(BRDLNXClient* client);
// Queues one image buffer with the driver; 0 (code 5) when it cannot be sent or the driver
// refuses it at once.
int BRDLNXPutBuffer(BRDLNXClient* client, uint8_t* buffer, uint32_t size);
// Waits for the next completed frame: 1 with the filled buffer (one of those queued), its status
// (0 = complete frame) and the 124 bytes of frame information; 0 on time-out (code 8), when the
// wait request stays with the driver for the next call, or on failure (code 6), which includes
// the driver giving up a queued buffer and the driver going away.
int BRDLNXWaitForBuffer(BRDLNXClient* client, uint32_t milliseconds, void** buffer,
                        uint32_t* status, uint8_t information[kFilterFrameInfoSize]);
int BRDLNXRequeueBuffer(BRDLNXClient* client, uint8_t* buffer);
// The failure code recorded by the calling thread's last entry point.
uint32_t BRDLNXGetFailure();

}  // namespace Korvex2

// The control side of the GigE hardware layer: discovery of GigE cameras over UDP and every
// register and memory access to them, in the maker's native register protocol or in GVCP.
// Plain C-style entry points on a GigECameraInfo record; each returns a HALResult.
#pragma once

#include <cstdint>
#include <mutex>

#include "library/foundation/GigECameraInfo.h"
#include "library/foundation/Types.h"

namespace Korvex2 {

// Results this layer produces besides the shared ones of Types.h.
namespace GigEStatus {
constexpr HALResult kNoSpaceOrNothingFound = 1;  // no native space; discovery found nothing
constexpr HALResult kTransactionFailed = 3;      // short send, receive error, refused answer
}  // namespace GigEStatus

// Waits and limits of the layer.
namespace GigELimits {
constexpr uint16_t kCameraPort = 3956;         // default; the "GigECameraPort" setting overrides
constexpr uint16_t kFirstLocalPort = 4210;     // the control socket's port search starts here
constexpr uint32_t kLocalPortTries = 256;      // and gives the interface up after this many
constexpr uint32_t kReceiveTimeoutMs = 200;    // every transaction's overall answer deadline
constexpr uint32_t kMaxChunkBytes = 512;       // one transaction of a block transfer
constexpr uint32_t kGvcpChunkRegisters = 128;  // one GVCP command of a block transfer
constexpr uint32_t kHeartbeatRetryMs = 500;    // heartbeat pause after a failed read
constexpr uint32_t kHeartbeatMinimumMs = 10;   // a tiny time-out never spins (0 waits as failed)
constexpr uint32_t kDiscoveryMaxMs = 5000;     // one interface's answers stop by then at the latest
// Native answers carry no id, so a native transaction that timed out keeps the control socket
// until this long after its request was sent and discards what arrives meanwhile: its late
// answer (up to twice the time-out and some) is never taken for a later request's.
constexpr uint32_t kLateAnswerWindowMs = 450;
}  // namespace GigELimits

// GigE Vision bootstrap registers this layer uses.
constexpr uint32_t kGvcpControlChannelPrivilege = 0x0A00;
constexpr uint32_t kGvcpHeartbeatTimeout = 0x0938;

// The process-wide GigE control mutex: serialises every control transaction of every GigE
// camera (each routed quadlet access, each block transfer for all its chunks, each GVCP access,
// each heartbeat read, each configuration-ROM quadlet, the stream set-up commands and each
// interface pass of discovery). Taken after an interface mutex wherever both are held.
std::mutex& HAL_GigEControlMutex();

// Finds the GigE cameras: `cameras` has room for *count records on entry; on return *count
// records are filled. Always 0; 0 cameras when "DisableGigEEnumeration" is on or discovery fails.
HALResult HAL_GigEEnumerateCameras(GigECameraInfo** cameras, uint32_t* count);
// Discovery itself: 0 with the list filled, 1 when nothing was found or no socket could be made.
HALResult HAL_InitializeComm(GigECameraInfo** cameras, uint32_t* count);
// Stops the heartbeat and gives up the record's share of the control socket; 0.
HALResult HAL_DeinitializeComm(GigECameraInfo* camera);
// HAL_DeinitializeComm, then destroys the record; 0.
HALResult HAL_GigEFreeCamera(GigECameraInfo* camera);
// *isNonGev = 1 for a camera that speaks only the native protocol, 0 for a GVCP camera; 2 when
// either pointer is null.
HALResult HAL_GigEIsNonGev(GigECameraInfo* camera, uint8_t* isNonGev);

// Routed accesses: GVCP when the camera answers GVCP and (addressLow & 0xFFFF0000) == 0xF0F00000,
// otherwise the native protocol with the space of addressHigh (0xFFFF, 0xD000 or 0xD001).
// Values are host-order integers. Blocks go in 512-byte transactions under one mutex hold.
HALResult HAL_GigEReadQuadlet(GigECameraInfo* camera, uint32_t addressLow, uint16_t addressHigh,
                              uint32_t* value);
HALResult HAL_GigEWriteQuadlet(GigECameraInfo* camera, uint32_t addressLow, uint16_t addressHigh,
                               uint32_t value);
HALResult HAL_GigEReadBlock(GigECameraInfo* camera, uint32_t addressLow, uint16_t addressHigh,
                            uint32_t* data, uint32_t quadlets);
HALResult HAL_GigEWriteBlock(GigECameraInfo* camera, uint32_t addressLow, uint16_t addressHigh,
                             const uint32_t* data, uint32_t quadlets);

// GVCP register access (bootstrap registers and, on GVCP cameras, the IIDC registers).
HALResult HAL_GigEReadGVCPRegister(GigECameraInfo* camera, uint32_t address, uint32_t* value);
HALResult HAL_GigEWriteGVCPRegister(GigECameraInfo* camera, uint32_t address, uint32_t value);
HALResult HAL_GigEReadGVCPRegisterBlock(GigECameraInfo* camera, uint32_t address, uint32_t* data,
                                        uint32_t quadlets);

// The layer's log writer. Its trace output is switched off for good: it writes nothing and
// answers 0 for any text, null included.
HALResult HAL_GigELogWrite(const char* text);

// Walks the configuration ROM: command-register offset (from 0xF0000000), the vendor leaf
// header, the unique id's low word and the vendor and model names. Null name buffers: 0 with
// the needed sizes (4 x text quadlets + 1) written; a buffer too small: 3 with the needed size.
HALResult HAL_GigEGetConfigInfo(GigECameraInfo* camera, uint32_t* commandRegisterOffset,
                                uint32_t* vendorLeafHeader, uint32_t* uniqueIdLow, char* vendorName,
                                char* modelName, uint32_t* vendorLength, uint32_t* modelLength);

}  // namespace Korvex2

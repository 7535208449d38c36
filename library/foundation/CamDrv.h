// The thin client of the 1394 and USB drivers: opens a device by its interface path, sends one
// I/O control with its record, converts byte order, retries where the drivers fail transiently
// and turns each outcome into a HALResult. Also the enumeration helpers of the hardware layer:
// path listing and filtering, controller lookup, node probing. No state, no locks: every
// request opens its own connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library/foundation/HALDeviceRecord.h"
#include "library/foundation/Types.h"
#include "platform/DriverIo.h"

namespace Korvex2 {

using CamDrvHandle = std::unique_ptr<kx2platform::DriverHandle>;

// Opens a device by its interface path; null when it cannot be opened (*error, when given,
// receives the system's error code).
CamDrvHandle CamDrvOpen(const char* devicePath, uint32_t* error = nullptr);

// One I/O control on an open device: the answer (at most outCapacity bytes) into *answer;
// returns the system's error code.
uint32_t CamDrvRequest(kx2platform::DriverHandle* handle, uint32_t code,
                       const std::vector<uint8_t>& input, uint32_t outCapacity,
                       std::vector<uint8_t>* answer);

HALResult CamDrvReadQuadlet(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                            uint32_t* value);
HALResult CamDrvWriteQuadlet(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                             uint32_t value, bool broadcast);
HALResult CamDrvReadBlock(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                          uint32_t* data, uint32_t quadlets);
// Every failure is reported (21), not only a CRC error that outlasts its retries: a block write
// that did not happen must never count as done.
HALResult CamDrvWriteBlock(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                           const uint32_t* data, uint32_t quadlets);
// Configuration-ROM information. Without both text buffers: 23 with the needed lengths. With
// them: each text is copied within its buffer, whose size is *length on entry (512 when the
// length pointer is null or 0 and never more than 512), cut to fit and always terminated; the
// copied length comes back. A leaf too short to hold a text is refused with 21.
HALResult CamDrvGetConfigInfo(HALDeviceRecord* record, uint32_t* commandRegisterOffset,
                              uint32_t* vendorId, uint32_t* uniqueIdLow, char* vendorName,
                              char* modelName, uint32_t* vendorNameLength,
                              uint32_t* modelNameLength);
HALResult CamDrvGetMaxSpeed(HALDeviceRecord* record, HALSpeed* speed);
HALResult CamDrvSetSpeed(HALDeviceRecord* record, HALSpeed speed);
// Bus-identity words of a device: through `handle` when given, else by opening `path`; 87 when
// neither is given; otherwise 0 or the system's error code.
uint32_t CamDrvGetBusIds(const char* path, kx2platform::DriverHandle* handle, uint32_t* word1,
                         uint32_t* word2, uint32_t* word3);
// The node address at a node-list index (0 to 63); 87 when the path or output is missing,
// otherwise 0 or the system's error code (callers walk until it fails).
uint32_t CamDrvGetNodeAddress(uint32_t index, const char* path, uint16_t* nodeAddress, bool flag);
HALResult CamDrvNodePrecheck(HALDeviceRecord* record, uint32_t buffer);
// *listed := the driver's answer (1 when the node is to be listed).
HALResult CamDrvNodeCameraTest(HALDeviceRecord* record, uint16_t nodeAddress, uint32_t* listed);
// Reads a node's names (buffers of kProbeTextSize characters), vendor id, unique id low word and
// command-register offset; true only when the full read succeeded.
constexpr uint32_t kProbeTextSize = 512;
bool CamDrvProbeNode(const char* path, uint16_t nodeAddress, char* vendorName, char* modelName,
                     uint32_t* vendorId, uint32_t* uniqueIdLow, uint32_t* commandRegisterOffset);

struct CamDrvPathRecord {
    std::string path;
    std::string instanceId;
    uint32_t word1 = 0;
    uint32_t word2 = 0;
};
// Present, allowed device paths of one interface class, at most *count (capacity in, found
// out); 0, or 4 when the class cannot be listed.
HALResult CamDrvListDevicePaths(std::vector<CamDrvPathRecord>* list, uint32_t* count,
                                const char* interfaceClass);
bool CamDrvPathAllowed(const char* path);
// Index of the host controller whose direct children include the instance id; -1 when none.
int32_t CamDrvFindControllerIndex(HALDeviceKind kind, const char* instanceId);

// Speed flag of a HALSpeed (0 for codes outside the table) and the HALSpeed of a flag.
uint32_t SpeedFlagOf(HALSpeed speed);
HALSpeed HalSpeedOfFlag(uint32_t flag);

}  // namespace Korvex2

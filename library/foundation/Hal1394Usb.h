// The 1394 and USB hardware layer: finds cameras and nodes on both buses and describes each in a
// HALDeviceRecord, carries out the per-device operations of IEEE1394Interface and UsbInterface
// (with the bus-generation check on 1394), reads the enumeration switches, and runs one
// notification thread per bus kind that turns device changes into bus events.
#pragma once

#include <cstdint>
#include <memory>

#include "library/foundation/HALDeviceRecord.h"
#include "library/foundation/Types.h"

namespace Korvex2 {

enum class BusEventType : int32_t {
    BusReset = 0,  // always sent before an arrival or a removal
    Arrival = 1,
    Removal = 2,
    BusError = 3,  // hardware layer only
};

// Called on the bus kind's notification thread, synchronously, once per event and in order.
// interfaceType is Ieee1394 from the 1394 thread and Usb from the USB thread; word1 and word2
// identify the reporting device (0 when the event names none); word3 is the bus error code of
// a BusError, else 0. The callback must not stop the thread of its own bus kind.
using HALBusEventCallback = void (*)(BusEventType event, void* context, InterfaceType interfaceType,
                                     uint32_t word1, uint32_t word2, uint32_t word3);

// One bus kind's notification thread; made by a Start function, ended by the Stop function or,
// failing that, by its destructor (which stops and joins within the same bound).
class HALBusEventThread;
struct HALBusEventThreadDeleter {
    void operator()(HALBusEventThread* thread) const;
};
using HALBusEventThreadPtr = std::unique_ptr<HALBusEventThread, HALBusEventThreadDeleter>;

// Waits of the layer; tests may shorten them.
namespace HalLimits {
constexpr int kStopJoinMs = 5000;   // Stop waits this long for the thread to end
constexpr int kRetryPauseMs = 50;   // pause between driver retries
constexpr uint32_t kMaxNodes = 63;  // node walks never go past this many nodes
constexpr uint32_t k1394EventDevices = 64;
constexpr uint32_t kUsbEventDevices = 128;
constexpr uint32_t kMaxSelfIds = 257;  // self-ID quadlets that fit the topology-map area
}  // namespace HalLimits

// Result codes of this layer besides the shared ones of Types.h.
namespace HalCode {
constexpr HALResult kFailed = 1;
constexpr HALResult kDeviceListFailed = 4;
constexpr HALResult kCloseFailed = 4;
constexpr HALResult kNoGeneration = 5;  // internal: the driver has no generation request
constexpr HALResult kOutOfMemory = 6;
constexpr HALResult kRequestFailed = 21;
constexpr HALResult kPending = 22;
constexpr HALResult kOpenFailed = 25;
}  // namespace HalCode

// Enumeration. `list` has room for *count record pointers on entry; on success *count records,
// newly allocated and owned by the caller (hand them to an interface or HAL_FreeDevice), are
// filled. A non-zero result means no list could be had (nothing is left allocated).
HALResult HAL_1394EnumerateCameras(HALDeviceRecord** list, uint32_t* count);
HALResult HAL_1394EnumerateNodes(HALDeviceRecord** list, uint32_t* count);
HALResult HAL_UsbEnumerateCameras(HALDeviceRecord** list, uint32_t* count);
// Frees a record made by an enumerator (null is allowed); 0.
HALResult HAL_FreeDevice(HALDeviceRecord* record);

// Registry-style switches ("Disable1394Enumeration", "DisableUSBEnumeration",
// "DisableGigEEnumeration"); false for any other interface type.
bool HAL_IsEnumerationDisabled(InterfaceType type);
bool HAL_IsStrellixEnumerationEnabled();

// Notification threads. Start fills *thread and returns 0. Stop returns 1 and leaves *thread
// untouched when the thread never set up its watch; otherwise asks it to end, waits for it for
// at most HalLimits::kStopJoinMs, frees it (*thread becomes null) and returns 0.
HALResult HAL_1394StartBusEventThread(HALBusEventThreadPtr* thread, HALBusEventCallback callback,
                                      void* context);
HALResult HAL_UsbStartBusEventThread(HALBusEventThreadPtr* thread, HALBusEventCallback callback,
                                     void* context);
HALResult HAL_1394StopBusEventThread(HALBusEventThreadPtr* thread);
HALResult HAL_UsbStopBusEventThread(HALBusEventThreadPtr* thread);

// Per-device operations (called by IEEE1394Interface and UsbInterface).
HALResult HAL_1394ReadQuadlet(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                              uint32_t* value);
HALResult HAL_1394WriteQuadlet(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                               uint32_t value, bool broadcast);
HALResult HAL_1394ReadBlock(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                            uint32_t* data, uint32_t quadlets);
HALResult HAL_1394WriteBlock(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                             const uint32_t* data, uint32_t quadlets);
HALResult HAL_UsbReadQuadlet(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                             uint32_t* value);
HALResult HAL_UsbWriteQuadlet(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                              uint32_t value);
HALResult HAL_UsbReadBlock(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                           uint32_t* data, uint32_t quadlets);
HALResult HAL_UsbWriteBlock(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                            const uint32_t* data, uint32_t quadlets);
HALResult HAL_GetConfigInfo(HALDeviceRecord* record, uint32_t* commandRegisterOffset,
                            uint32_t* vendorId, uint32_t* uniqueIdLow, char* vendorName,
                            char* modelName, uint32_t* vendorNameLength, uint32_t* modelNameLength);
HALResult HAL_1394GetFastestSpeed(HALDeviceRecord* record, HALSpeed* speed);
HALResult HAL_1394SetSpeed(HALDeviceRecord* record, HALSpeed speed);
HALResult HAL_1394FireBusReset(HALDeviceRecord* record);
HALResult HAL_1394GetCycleTime(HALDeviceRecord* record, uint32_t* cycleTime);
// Reports a failed topology request (1) instead of success with nothing copied.
HALResult HAL_1394GetTopologyMap(HALDeviceRecord* record, uint32_t* nodeNumber, uint32_t* hostIndex,
                                 uint32_t* count, uint32_t* selfIds);
HALResult HAL_1394ReadPhyRegister(HALDeviceRecord* record, uint32_t page, uint32_t port,
                                  uint32_t address, uint32_t* value);
HALResult HAL_1394GetNodeInfo(HALDeviceRecord* record, uint32_t* interfaceIndex,
                              uint32_t* hostIndex, uint32_t* nodeNumber);
HALResult HAL_1394GetNodeAddress(HALDeviceRecord* record, uint16_t* nodeAddress);
HALResult HAL_1394SetNodeAddress(HALDeviceRecord* record, uint16_t nodeAddress);
HALResult HAL_1394SetBandwidthAllocation(HALDeviceRecord* record, uint32_t flag);
HALResult HAL_1394GetBandwidthAllocation(HALDeviceRecord* record, bool* allocate);
HALResult HAL_1394RequiresBufferSplit(HALDeviceRecord* record, bool* split);

}  // namespace Korvex2

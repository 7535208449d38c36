// The public face of bus management: count and find cameras, read an identifier's interface
// type, reach 1394 PHY registers, fire bus resets, ask for a rescan and register bus-event
// functions. Holds one reference to the process-wide bus master and forwards to it.
//
// Any thread may call any operation; thread safety comes from the bus master. A manager whose
// bus master could not be started stays unattached: every operation that passes its argument
// check answers type 9 "Invalid Bus Manager object.".
#pragma once

#include <cstdint>
#include <memory>

#include "library/camera/BusCallbackEntry.h"
#include "library/foundation/Error.h"
#include "library/foundation/Hal1394Usb.h"
#include "library/foundation/TopologyNode.h"
#include "library/foundation/Types.h"

namespace Korvex2 {

class BusManager {
  public:
    // Acquires the bus master and starts it (waiting for its first enumeration).
    BusManager();
    virtual ~BusManager();
    BusManager(const BusManager&) = delete;
    BusManager& operator=(const BusManager&) = delete;

    virtual Error FireBusReset(const NRVGuid* pGuid);
    virtual Error GetNumberOfCameras(uint32_t* pNumDevices);
    virtual Error GetCameraFromIpAddress(uint32_t ipAddress, NRVGuid* pGuid);
    virtual Error GetCameraFromIndex(uint32_t index, NRVGuid* pGuid);
    virtual Error GetCameraFromSerialNumber(uint32_t serialNumber, NRVGuid* pGuid);
    virtual Error GetSerialNumberFromIndex(uint32_t index, uint32_t* pSerialNumber);
    virtual Error GetInterfaceTypeFromGuid(const NRVGuid* pGuid, InterfaceType* pInterfaceType);
    virtual Error GetNumberOfDevices(uint32_t* pNumDevices);
    virtual Error GetDeviceFromIndex(uint32_t index, NRVGuid* pGuid);
    virtual Error ReadPhyRegister(NRVGuid guid, uint32_t page, uint32_t port, uint32_t address,
                                  uint32_t* pValue);
    virtual Error WritePhyRegister(NRVGuid guid, uint32_t page, uint32_t port, uint32_t address,
                                   uint32_t value);
    virtual Error GetTopology(TopologyNode* pNode);
    // The function runs on a thread of its own after each pass of the bus master's worker; it
    // may call the bus manager, even to unregister itself.
    virtual Error RegisterCallback(BusEventCallback busEventCallback, BusEventType callbackType,
                                   void* pCallbackData, CallbackHandle* pCallbackHandle);
    // Once this returns no call of the registration begins and a call under way has returned.
    virtual Error UnregisterCallback(CallbackHandle callbackHandle);
    virtual Error RescanBus();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Korvex2

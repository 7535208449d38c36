// One device the bus master knows: its identifier, its serial number and the hardware interface
// through which it is reached. Handles live in the bus master's camera and 1394 device lists;
// the interface is shared with camera objects, which may still hold it after the handle is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "library/foundation/HardwareInterface.h"
#include "library/foundation/Types.h"

namespace Korvex2 {

class BusLayer;

struct BusMasterHandle {
    uint32_t serialNumber = 0;  // cameras only; device-list handles leave it 0
    NRVGuid guid;               // all zero until the enumerator fills it
    // Cameras only: byte offset of the command registers from the register space at
    // 0xF0000000, from the configuration ROM; the camera's ISO_EN lies 0x614 above it.
    uint32_t commandRegisterOffset = 0;
    std::shared_ptr<HardwareInterface> interface;

    // Re-enables the isochronous stream of a streaming 1394 camera that still answers with this
    // handle's serial number. False when the handle is not a 1394 camera; true otherwise, whether
    // or not anything was written.
    bool RestoreIsoEnable(BusLayer& layer);
    // Called on a fresh handle with the surviving handle of the same camera: gives the survivor's
    // interface this handle's node address when both are 1394 nodes at different addresses.
    bool UpdateNodeNumber(BusLayer& layer, BusMasterHandle& surviving);
};

// Handle lists keep the enumeration order.
using HandleList = std::vector<std::unique_ptr<BusMasterHandle>>;

// Closes every interface (freeing its record), drops the handles and empties the list.
void DeleteHandles(HandleList* list);
// The same for 1394 device-list handles, which free their record without Close.
void DeleteDeviceHandles(HandleList* list);

}  // namespace Korvex2

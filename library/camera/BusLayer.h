// The bus master's view of the hardware layers: listing the devices of each bus, building the
// interface over a device record, the few 1394-only questions about an interface, and the
// notification threads. The real layers stand behind HardwareBusLayer(); tests put a fake in.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "library/foundation/Hal1394Usb.h"
#include "library/foundation/HardwareInterface.h"
#include "library/foundation/Types.h"

namespace Korvex2 {

// The four device lists of the hardware layers.
enum class DeviceList {
    Ieee1394Cameras,
    Ieee1394Nodes,
    UsbCameras,
    GigECameras,
};

// A running notification thread of one bus kind, as the layer that started it keeps it.
class BusEventWatch {
  public:
    virtual ~BusEventWatch() = default;
};

class BusLayer {
  public:
    virtual ~BusLayer() = default;

    // Lists at most `capacity` devices as fresh records that the caller owns until it hands each
    // to MakeInterface or ReleaseRecord. Non-zero: no list could be had (nothing is allocated).
    virtual HALResult ListDevices(DeviceList list, uint32_t capacity,
                                  std::vector<void*>* records) = 0;
    // The interface over a record (it keeps the record; destroying it does not free the record,
    // Close does). Null when the interface cannot be allocated; the record is then still the
    // caller's.
    virtual std::shared_ptr<HardwareInterface> MakeInterface(DeviceList list, void* record) = 0;
    // Frees a record that no interface owns.
    virtual HALResult ReleaseRecord(DeviceList list, void* record) = 0;

    // Run-time type tests of an interface.
    virtual bool Is1394Interface(HardwareInterface* interface) = 0;
    virtual bool IsGigEInterface(HardwareInterface* interface) = 0;
    // Node address of a 1394 interface (node number in bits 5-0, bus in bits 15-6).
    virtual HALResult GetNodeAddress(HardwareInterface* interface, uint16_t* address) = 0;
    virtual HALResult SetNodeAddress(HardwareInterface* interface, uint16_t address) = 0;

    // Starts the notification thread of a bus kind (Ieee1394 or Usb), which calls `callback`
    // with `context` for every event until StopBusEvents returns.
    virtual HALResult StartBusEvents(InterfaceType bus, HALBusEventCallback callback, void* context,
                                     std::unique_ptr<BusEventWatch>* watch) = 0;
    virtual HALResult StopBusEvents(InterfaceType bus, std::unique_ptr<BusEventWatch>* watch) = 0;
};

// The layer new bus masters use: the one set for tests, else the hardware layers.
std::shared_ptr<BusLayer> CurrentBusLayer();
// Replaces the layer for bus masters created from now on; null goes back to the hardware.
void SetBusLayerForTesting(std::shared_ptr<BusLayer> layer);
// The real 1394, USB and GigE hardware layers.
std::shared_ptr<BusLayer> HardwareBusLayer();

}  // namespace Korvex2

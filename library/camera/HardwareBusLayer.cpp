// The bus layer over the real hardware layers: the 1394/USB layer (driver stand-in) and the GigE
// control layer.
#include <new>

#include "library/camera/BusLayer.h"
#include "library/foundation/GigEInterface.h"
#include "library/foundation/Hal1394Usb.h"
#include "library/foundation/HalGigE.h"
#include "library/foundation/IEEE1394Interface.h"
#include "library/foundation/UsbInterface.h"

namespace Korvex2 {

namespace {

// Holds the handle of the bus-event thread that StartBusEvents starts; StopBusEvents gets it back
// by dynamic_cast, so it refuses a watch of any other BusEventWatch type.
class HalBusEventWatch : public BusEventWatch {
  public:
    HALBusEventThreadPtr thread;
};

// Picks the enumerate, free and interface calls from the DeviceList alone: GigE cameras go through
// GigECameraInfo records, every other list through HALDeviceRecord. ReleaseRecord and
// MakeInterface must therefore get the list a record was listed under.
class HalBusLayer : public BusLayer {
  public:
    HALResult ListDevices(DeviceList list, uint32_t capacity,
                          std::vector<void*>* records) override {
        records->clear();
        // count goes in as the room in the array and comes back as the number the layer reports.
        // The copy loops also stop at capacity, so with capacity 4 and a reported 6, four records
        // are returned.
        uint32_t count = capacity;
        HALResult result;
        if (list == DeviceList::GigECameras) {
            // Pointers the layer does not fill stay null. Only the first count entries are copied
            // out, and only when enumeration succeeded; on failure records stays empty.
            std::vector<GigECameraInfo*> cameras(capacity, nullptr);
            result = HAL_GigEEnumerateCameras(cameras.data(), &count);
            if (result == HalStatus::kOk) {
                for (uint32_t i = 0; i < count && i < capacity; ++i) records->push_back(cameras[i]);
            }
            return result;
        }
        std::vector<HALDeviceRecord*> devices(capacity, nullptr);
        switch (list) {
            case DeviceList::Ieee1394Cameras:
                result = HAL_1394EnumerateCameras(devices.data(), &count);
                break;
            case DeviceList::Ieee1394Nodes:
                result = HAL_1394EnumerateNodes(devices.data(), &count);
                break;
            // UsbCameras, and any list not named above, enumerates USB cameras.
            default:
                result = HAL_UsbEnumerateCameras(devices.data(), &count);
                break;
        }
        if (result == HalStatus::kOk) {
            for (uint32_t i = 0; i < count && i < capacity; ++i) records->push_back(devices[i]);
        }
        return result;
    }

    std::shared_ptr<HardwareInterface> MakeInterface(DeviceList list, void* record) override {
        // An allocation failure comes back as a null interface rather than an exception.
        try {
            switch (list) {
                case DeviceList::GigECameras:
                    return std::make_shared<GigEInterface>(static_cast<GigECameraInfo*>(record));
                case DeviceList::UsbCameras:
                    return std::make_shared<UsbInterface>(static_cast<HALDeviceRecord*>(record));
                // Every list but GigE and USB gets a 1394 interface, the 1394 node list included.
                default:
                    return std::make_shared<IEEE1394Interface>(
                        static_cast<HALDeviceRecord*>(record));
            }
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    HALResult ReleaseRecord(DeviceList list, void* record) override {
        if (list == DeviceList::GigECameras) {
            return HAL_GigEFreeCamera(static_cast<GigECameraInfo*>(record));
        }
        return HAL_FreeDevice(static_cast<HALDeviceRecord*>(record));
    }

    bool Is1394Interface(HardwareInterface* interface) override {
        return dynamic_cast<IEEE1394Interface*>(interface) != nullptr;
    }

    bool IsGigEInterface(HardwareInterface* interface) override {
        return dynamic_cast<GigEInterface*>(interface) != nullptr;
    }

    // Only a 1394 interface has a node address; for any other interface, get and set return
    // kNotSupported.
    HALResult GetNodeAddress(HardwareInterface* interface, uint16_t* address) override {
        auto* node = dynamic_cast<IEEE1394Interface*>(interface);
        return node != nullptr ? node->GetNodeAddress(address) : HalStatus::kNotSupported;
    }

    HALResult SetNodeAddress(HardwareInterface* interface, uint16_t address) override {
        auto* node = dynamic_cast<IEEE1394Interface*>(interface);
        return node != nullptr ? node->SetNodeAddress(address) : HalStatus::kNotSupported;
    }

    HALResult StartBusEvents(InterfaceType bus, HALBusEventCallback callback, void* context,
                             std::unique_ptr<BusEventWatch>* watch) override {
        // The watch is handed out only when the thread started, so a failed start leaves *watch as
        // it was. Any bus other than USB starts the 1394 thread.
        auto halWatch = std::make_unique<HalBusEventWatch>();
        const HALResult result =
            bus == InterfaceType::Usb
                ? HAL_UsbStartBusEventThread(&halWatch->thread, callback, context)
                : HAL_1394StartBusEventThread(&halWatch->thread, callback, context);
        if (result == HalStatus::kOk) *watch = std::move(halWatch);
        return result;
    }

    HALResult StopBusEvents(InterfaceType bus, std::unique_ptr<BusEventWatch>* watch) override {
        auto* halWatch = dynamic_cast<HalBusEventWatch*>(watch->get());
        // An empty watch, or one of another type, returns 1 without stopping anything and leaves
        // *watch as it is.
        if (halWatch == nullptr) return 1;
        const HALResult result = bus == InterfaceType::Usb
                                     ? HAL_UsbStopBusEventThread(&halWatch->thread)
                                     : HAL_1394StopBusEventThread(&halWatch->thread);
        // Whatever Stop did, dropping the watch ends the thread (its destructor stops and joins).
        watch->reset();
        return result;
    }
};

}  // namespace

// The layer is built on the first call; C++11 makes that initialization thread-safe. Every caller
// then shares the same object, which lives until program exit.
std::shared_ptr<BusLayer> HardwareBusLayer() {
    static const std::shared_ptr<BusLayer> layer = std::make_shared<HalBusLayer>();
    return layer;
}

}  // namespace Korvex2

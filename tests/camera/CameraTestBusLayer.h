// A bus layer for camera-object tests: lists in-process virtual cameras on the bus a test
// chooses and builds a FakeCameraInterface over each. Cameras are added and removed at will;
// a rescan of the bus master then sees the change. Any thread.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "library/camera/BusLayer.h"
#include "tests/camera/FakeCameraInterface.h"

namespace Korvex2 {

class CameraTestBusLayer : public BusLayer {
  public:
    struct Device {
        kx2vcam::CameraModel* model;
        DeviceList list;
        InterfaceType type;  // what the interface answers
        uint32_t commandOffset;
        bool present;
    };

    void Add(kx2vcam::CameraModel* model, DeviceList list, InterfaceType type,
             uint32_t commandOffset = 0x00F00000) {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_.push_back(Device{model, list, type, commandOffset, true});
    }
    void Remove(kx2vcam::CameraModel* model) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Device& device : devices_) {
            if (device.model == model) device.present = false;
        }
    }
    // Every node listing fails: a bus master over this layer cannot initialise.
    void FailNodeListing(bool fail) {
        std::lock_guard<std::mutex> lock(mutex_);
        failNodeListing_ = fail;
    }
    // The interfaces built so far over a camera, oldest first.
    std::vector<std::shared_ptr<FakeCameraInterface>> InterfacesOf(kx2vcam::CameraModel* model) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::shared_ptr<FakeCameraInterface>> found;
        for (const auto& made : made_) {
            if (made.first == model) found.push_back(made.second);
        }
        return found;
    }

    HALResult ListDevices(DeviceList list, uint32_t capacity,
                          std::vector<void*>* records) override {
        std::lock_guard<std::mutex> lock(mutex_);
        records->clear();
        if (list == DeviceList::Ieee1394Nodes && failNodeListing_) return 4;
        for (Device& device : devices_) {
            if (device.present && device.list == list && records->size() < capacity) {
                records->push_back(&device);
            }
        }
        return HalStatus::kOk;
    }
    std::shared_ptr<HardwareInterface> MakeInterface(DeviceList, void* record) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const Device& device = *static_cast<Device*>(record);
        auto interface =
            std::make_shared<FakeCameraInterface>(*device.model, device.type, device.commandOffset);
        made_.emplace_back(device.model, interface);
        return interface;
    }
    // Records are the layer's own entries: nothing to free.
    HALResult ReleaseRecord(DeviceList, void*) override { return HalStatus::kOk; }
    bool Is1394Interface(HardwareInterface*) override { return false; }
    bool IsGigEInterface(HardwareInterface* interface) override {
        return dynamic_cast<GvcpRegisterAccess*>(interface) != nullptr;
    }
    HALResult GetNodeAddress(HardwareInterface*, uint16_t*) override {
        return HalStatus::kNotSupported;
    }
    HALResult SetNodeAddress(HardwareInterface*, uint16_t) override {
        return HalStatus::kNotSupported;
    }
    HALResult StartBusEvents(InterfaceType, HALBusEventCallback, void*,
                             std::unique_ptr<BusEventWatch>* watch) override {
        *watch = std::make_unique<BusEventWatch>();
        return HalStatus::kOk;
    }
    HALResult StopBusEvents(InterfaceType, std::unique_ptr<BusEventWatch>* watch) override {
        watch->reset();
        return HalStatus::kOk;
    }

  private:
    std::mutex mutex_;  // guards every member below
    // Entries are never erased, so a record handed out stays valid; a removed camera is only
    // marked absent.
    std::list<Device> devices_;
    std::vector<std::pair<kx2vcam::CameraModel*, std::shared_ptr<FakeCameraInterface>>> made_;
    bool failNodeListing_ = false;
};

}  // namespace Korvex2

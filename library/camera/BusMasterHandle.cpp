// The camera-list handle: carrying a 1394 node address over a bus reset, re-enabling a stream
// after a reset or bus error, and releasing handle lists.
#include "library/camera/BusMasterHandle.h"

#include "library/camera/BusLayer.h"

namespace Korvex2 {

namespace {

constexpr uint16_t kRegisterSpace = 0xFFFF;
// Configuration-ROM word holding the low quadlet of the camera's unique id, its serial number.
constexpr uint32_t kSerialNumberWord = 0xF0000410;
// The camera's ISO_EN register, relative to its command registers, and the value that turns
// its stream on. Cameras place their command registers where their configuration ROM says.
constexpr uint32_t kRegisterSpaceBase = 0xF0000000;
constexpr uint32_t kIsoEnableOffset = 0x614;
constexpr uint32_t kIsoEnableOn = 0x80000000;

bool IsReal1394(BusLayer& layer, HardwareInterface* interface) {
    return interface != nullptr && interface->GetInterfaceType() == InterfaceType::Ieee1394 &&
           layer.Is1394Interface(interface);
}

// The trace facility of the bus master: the texts are formed, nothing is written.
void Trace(const char*, ...) {}

}  // namespace

bool BusMasterHandle::RestoreIsoEnable(BusLayer& layer) {
    HardwareInterface* camera = interface.get();
    if (!IsReal1394(layer, camera)) return false;
    uint32_t word = 0;
    const HALResult read = camera->ReadQuadlet(kSerialNumberWord, kRegisterSpace, &word);
    if (camera->IsStreaming() && read == HalStatus::kOk && word == serialNumber) {
        const uint32_t isoEnable = kRegisterSpaceBase + commandRegisterOffset + kIsoEnableOffset;
        const HALResult write =
            camera->WriteQuadlet(isoEnable, kRegisterSpace, kIsoEnableOn, false);
        if (write == HalStatus::kOk) {
            Trace("Write to iso bit succeeded");
        } else {
            Trace("Write to iso bit failed with error %08X", write);
        }
    }
    return true;
}

bool BusMasterHandle::UpdateNodeNumber(BusLayer& layer, BusMasterHandle& surviving) {
    if (guid != surviving.guid) return false;
    if (!IsReal1394(layer, interface.get()) || !IsReal1394(layer, surviving.interface.get())) {
        return false;
    }
    uint16_t freshAddress = 0;
    uint16_t survivingAddress = 0;
    layer.GetNodeAddress(interface.get(), &freshAddress);
    layer.GetNodeAddress(surviving.interface.get(), &survivingAddress);
    if (freshAddress == survivingAddress) return false;
    Trace("Reassigning Node %d to Node %d\n", freshAddress, survivingAddress);
    layer.SetNodeAddress(surviving.interface.get(), freshAddress);
    return true;
}

void DeleteHandles(HandleList* list) {
    for (auto& handle : *list) {
        if (handle && handle->interface) handle->interface->Close();
    }
    list->clear();
}

void DeleteDeviceHandles(HandleList* list) {
    for (auto& handle : *list) {
        if (handle && handle->interface) handle->interface->FreeHandle();
    }
    list->clear();
}

}  // namespace Korvex2

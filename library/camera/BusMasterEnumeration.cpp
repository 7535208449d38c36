// Bus enumeration: one handle per camera on the 1394, USB and GigE buses (the three buses listed
// in parallel) and per 1394 node, and the merge of a fresh enumeration into the camera list.
#include <new>
#include <system_error>

#include "library/camera/BusMaster.h"
#include "library/camera/DeviceIdentifiers.h"

namespace Korvex2 {

static const char* const kErrorModule = "BusMaster";

namespace {

// Size of the vendor and model buffers and the capacity passed in their length arguments; the
// lengths written back are not read here.
constexpr uint32_t kNameBufferSize = 512;

// What differs between the three camera enumerators.
struct CameraBus {
    // The device list the records are taken from and the interfaces are made for.
    DeviceList list;
    // Upper bound on records per pass, passed to the layer and enforced by ListRecords.
    uint32_t capacity;
    bool configFailureStops;  // 1394: one unreadable camera empties the whole bus for the pass
    // The three texts below are the messages of the handle, interface and GUID failures.
    const char* handleText;
    const char* interfaceText;
    const char* guidText;
};

// Only the 1394 entry stops the bus on a config-read failure; USB and GigE drop just the
// unreadable camera.
const CameraBus k1394Cameras = {DeviceList::Ieee1394Cameras,
                                BusMaster::k1394CameraCapacity,
                                true,
                                "Could not allocate 1394 handle.",
                                "Could not allocate the 1394 interface.",
                                "Failed to generate the 1394 GUID."};
const CameraBus kUsbCameras = {DeviceList::UsbCameras,
                               BusMaster::kUsbCameraCapacity,
                               false,
                               "Could not allocate the USB handle.",
                               "Could not allocate the USB interface.",
                               "Failed to generate the USB GUID."};
const CameraBus kGigECameras = {DeviceList::GigECameras,
                                BusMaster::kGigECameraCapacity,
                                false,
                                "Could not allocate the GigE handle.",
                                "Could not allocate the GigE interface.",
                                "Failed to generate the GigE GUID."};

// Discards its arguments, so the trace calls in this file write nothing.
void Trace(const char*, ...) {}

// The layer's list, never longer than the capacity (records beyond it are released).
HALResult ListRecords(BusLayer& layer, DeviceList list, uint32_t capacity,
                      std::vector<void*>* records) {
    // The layer may hand back more records than asked for. The surplus is released from the back:
    // with capacity 128 and 130 records, the last two go and 128 remain.
    const HALResult result = layer.ListDevices(list, capacity, records);
    if (result != HalStatus::kOk) {
        // On failure the caller gets no records, so it has nothing to release.
        records->clear();
        return result;
    }
    while (records->size() > capacity) {
        layer.ReleaseRecord(list, records->back());
        records->pop_back();
    }
    return result;
}

void ReleaseRecordsFrom(BusLayer& layer, DeviceList list, const std::vector<void*>& records,
                        size_t first) {
    for (size_t i = first; i < records.size(); ++i) layer.ReleaseRecord(list, records[i]);
}

// All or nothing per bus. Handles collect in `local` and reach `out` only when every record
// succeeded. Otherwise `local` is deleted, closing its interfaces, and every record from the
// failing one onward is released.
Error EnumerateCameraBus(BusLayer& layer, const CameraBus& bus, HandleList* out) {
    std::vector<void*> records;
    if (ListRecords(layer, bus.list, bus.capacity, &records) != HalStatus::kOk) {
        // Unlike Enumerate1394Devices, which reports a list failure as an error.
        return ErrorOk();  // no list: no cameras on this bus for this pass
    }
    HandleList local;
    Error failure = ErrorOk();
    // Becomes the index of the failing record. That record and all later ones have no handle that
    // would free them.
    size_t failedAt = records.size();
    for (size_t i = 0; i < records.size(); ++i) {
        // nothrow new turns an allocation failure into a null handle instead of an exception.
        std::unique_ptr<BusMasterHandle> handle(new (std::nothrow) BusMasterHandle());
        if (!handle) {
            failure = KX2_ERROR(ErrorType::MemoryAllocationFailed, "%s", bus.handleText);
            failedAt = i;
            break;
        }
        std::shared_ptr<HardwareInterface> interface = layer.MakeInterface(bus.list, records[i]);
        if (!interface) {
            failure = KX2_ERROR(ErrorType::MemoryAllocationFailed, "%s", bus.interfaceText);
            failedAt = i;
            break;
        }
        char vendor[kNameBufferSize] = {};
        char model[kNameBufferSize] = {};
        uint32_t vendorLength = kNameBufferSize;
        uint32_t modelLength = kNameBufferSize;
        uint32_t commandOffset = 0;
        uint32_t secondValue = 0;
        uint32_t serialNumber = 0;
        const HALResult config =
            interface->GetConfigInfo(&commandOffset, &secondValue, &serialNumber, vendor, model,
                                     &vendorLength, &modelLength);
        if (config != HalStatus::kOk) {
            // The interface goes before its record, which no interface then owns.
            interface.reset();
            // 1394: the record is left for ReleaseRecordsFrom, which starts at this index.
            if (bus.configFailureStops) {
                failure = KX2_ERROR(ErrorType::LowLevelFailure,
                                    "Could not read the 1394 device config info. Error: 0x%x.",
                                    static_cast<unsigned>(config));
                failedAt = i;
                break;
            }
            // No handle will own this record, so it is released here. The loop goes on with the
            // next camera.
            layer.ReleaseRecord(bus.list, records[i]);
            continue;
        }
        // The names come from the camera: never trust their termination.
        vendor[kNameBufferSize - 1] = '\0';
        model[kNameBufferSize - 1] = '\0';
        handle->serialNumber = serialNumber;
        handle->commandRegisterOffset = commandOffset;
        // UpdateCameraList matches a camera across passes by this GUID.
        const Error guid = GenerateGuidFromDeviceInfo(vendor, model, serialNumber, &handle->guid);
        if (guid != ErrorType::Ok) {
            interface.reset();
            failure = KX2_ERROR_CAUSE(ErrorType::GuidGenerationFailed, guid, "%s", bus.guidText);
            failedAt = i;
            break;
        }
        // The interface moves into the handle only after every check, so each failure path above
        // still holds it in `interface` and drops it there.
        handle->interface = std::move(interface);
        local.push_back(std::move(handle));
    }
    if (failure != ErrorType::Ok) {
        // `out` stays untouched, so a failing bus adds no camera to the pass.
        ReleaseRecordsFrom(layer, bus.list, records, failedAt);
        DeleteHandles(&local);
        return failure;
    }
    for (auto& handle : local) out->push_back(std::move(handle));
    return ErrorOk();
}

}  // namespace

Error BusMaster::Enumerate1394Cameras(BusLayer& layer, HandleList* list) {
    return EnumerateCameraBus(layer, k1394Cameras, list);
}

Error BusMaster::EnumerateUsbCameras(BusLayer& layer, HandleList* list) {
    return EnumerateCameraBus(layer, kUsbCameras, list);
}

Error BusMaster::EnumerateGigECameras(BusLayer& layer, HandleList* list) {
    return EnumerateCameraBus(layer, kGigECameras, list);
}

// Same scheme as the camera buses, but over 1394 nodes. A list failure is an error, a node whose
// info cannot be read is skipped, and cleanup uses DeleteDeviceHandles (FreeHandle rather than
// Close).
Error BusMaster::Enumerate1394Devices(BusLayer& layer, HandleList* list) {
    const DeviceList kind = DeviceList::Ieee1394Nodes;
    std::vector<void*> records;
    const HALResult listed = ListRecords(layer, kind, k1394NodeCapacity, &records);
    if (listed != HalStatus::kOk) {
        return KX2_ERROR(ErrorType::LowLevelFailure, "Could not get 1394 devices. Error: 0x%x.",
                         static_cast<unsigned>(listed));
    }
    HandleList local;
    Error failure = ErrorOk();
    size_t failedAt = records.size();
    for (size_t i = 0; i < records.size(); ++i) {
        std::unique_ptr<BusMasterHandle> handle(new (std::nothrow) BusMasterHandle());
        if (!handle) {
            failure =
                KX2_ERROR(ErrorType::MemoryAllocationFailed, "Could not allocate 1394 handle.");
            failedAt = i;
            break;
        }
        std::shared_ptr<HardwareInterface> interface = layer.MakeInterface(kind, records[i]);
        if (!interface) {
            failure = KX2_ERROR(ErrorType::MemoryAllocationFailed,
                                "Could not allocate the 1394 interface.");
            failedAt = i;
            break;
        }
        uint32_t word1 = 0;
        uint32_t busIndex = 0;
        uint32_t nodeNumber = 0;
        if (interface->GetNodeInfo(&word1, &busIndex, &nodeNumber) != HalStatus::kOk) {
            interface.reset();
            layer.ReleaseRecord(kind, records[i]);
            continue;
        }
        // The GUID is built from the interface type as a number, the bus index, the first node
        // word and the node number.
        const uint32_t type = static_cast<uint32_t>(interface->GetInterfaceType());
        const Error guid = GenerateGuidFromWords(type, busIndex, word1, nodeNumber, &handle->guid);
        if (guid != ErrorType::Ok) {
            interface.reset();
            failure = KX2_ERROR_CAUSE(ErrorType::GuidGenerationFailed, guid,
                                      "Failed to generate the 1394 GUID.");
            failedAt = i;
            break;
        }
        handle->interface = std::move(interface);
        local.push_back(std::move(handle));
    }
    if (failure != ErrorType::Ok) {
        ReleaseRecordsFrom(layer, kind, records, failedAt);
        DeleteDeviceHandles(&local);
        return failure;
    }
    for (auto& handle : local) list->push_back(std::move(handle));
    return ErrorOk();
}

// Each bus fills its own HandleList on its own thread, so the threads share only the layer. The
// three Errors are not looked at, so a failed bus contributes no cameras and the result is always
// Ok.
Error BusMaster::EnumerateCameras(HandleList* target) {
    std::lock_guard<std::mutex> lock(enumerationMutex_);
    Trace("Beginning camera enumeration");
    HandleList buses[3];
    Error (*const enumerators[3])(BusLayer&, HandleList*) = {&BusMaster::Enumerate1394Cameras,
                                                             &BusMaster::EnumerateUsbCameras,
                                                             &BusMaster::EnumerateGigECameras};
    BusLayer& layer = *layer_;
    std::thread threads[3];
    for (int i = 0; i < 3; ++i) {
        try {
            threads[i] = std::thread(enumerators[i], std::ref(layer), &buses[i]);
        } catch (const std::system_error&) {
            // No thread to be had: this bus is listed on the calling thread instead.
            enumerators[i](layer, &buses[i]);
        }
    }
    for (auto& thread : threads) {
        // Only buses whose thread started are joinable; a bus listed inline left a default thread.
        if (thread.joinable()) thread.join();
    }
    // Concatenation keeps bus order, then layer order. With two 1394 cameras and one USB camera,
    // indices 0 and 1 are 1394 and index 2 is USB.
    for (auto& bus : buses) {
        for (auto& handle : bus) target->push_back(std::move(handle));
    }
    Trace("Completed camera enumeration");
    return ErrorOk();
}

Error BusMaster::EnumerateDevices(HandleList* target) {
    return Enumerate1394Devices(*layer_, target);
}

// Matches by GUID, comparing each current handle against the remaining fresh ones. Example:
// current {A,B} and fresh {B',C} give removed {A}, arrived {C} and current {B,C}; B' is closed. A
// fresh GUID listed twice matches once, and its second copy counts as an arrival.
Error BusMaster::UpdateCameraList(BusLayer& layer, HandleList* current, HandleList* fresh,
                                  std::vector<BusMasterHandle*>* arrived, HandleList* removed) {
    Trace("Updating camera list. Current size: %u, new size: %u",
          static_cast<unsigned>(current->size()), static_cast<unsigned>(fresh->size()));
    HandleList kept;
    for (auto& handle : *current) {
        auto match = fresh->begin();
        while (match != fresh->end() && (*match)->guid != handle->guid) ++match;
        if (match == fresh->end()) {
            removed->push_back(std::move(handle));
            continue;
        }
        // The camera stays: it keeps its handle and interface (camera objects use them), takes
        // the new node address and gets its stream re-enabled; the fresh duplicate goes.
        (*match)->UpdateNodeNumber(layer, *handle);
        handle->RestoreIsoEnable(layer);
        // The duplicate's interface is closed before its handle is erased, freeing its record.
        if ((*match)->interface) (*match)->interface->Close();
        // Erasing leaves in `fresh` exactly the handles no current camera claimed, which are the
        // newcomers.
        fresh->erase(match);
        kept.push_back(std::move(handle));
    }
    arrived->clear();
    for (auto& handle : *fresh) {
        // Raw pointers stay valid when the owning unique_ptr moves into `kept` and then into
        // `current`. They are invalidated only when `current` later drops that handle.
        arrived->push_back(handle.get());
        kept.push_back(std::move(handle));
    }
    fresh->clear();
    // `current` takes the new list. The moved-from null entries end up in `kept` and go with it.
    current->swap(kept);
    Trace("Completed updating camera list");
    return ErrorOk();
}

}  // namespace Korvex2

// The 1394 and USB hardware layer: enumeration into device records, the register wrappers with
// the 1394 bus-generation check, the switches and the small per-device operations.
#include "library/foundation/Hal1394Usb.h"

#include <syslog.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "library/foundation/CamDrv.h"
#include "library/foundation/CamDrvRecords.h"
#include "library/foundation/CameraConstants.h"
#include "library/foundation/SystemInfo.h"
#include "platform/Settings.h"

namespace Korvex2 {

namespace WinError = kx2platform::WinError;

namespace {
// The 32-bit word sent as the request of HAL_1394FireBusReset.
constexpr uint32_t kBusResetWord = 2;
// Size of the OS description buffer that the buffer-split test passes to HAL_GetOsDescription.
constexpr uint32_t kOsTextSize = 256;
// A 64-bit host with at least this many megabytes of physical memory is told to split buffers.
constexpr uint64_t kSplitMemoryMB = 3500;
constexpr uint32_t kNoInterfaceIndex = 0xFFFFFFFF;

using RecordList = std::vector<std::unique_ptr<HALDeviceRecord>>;

// snprintf cuts the path to the record's 1024-byte field and always leaves it terminated.
std::unique_ptr<HALDeviceRecord> NewRecord(HALDeviceKind kind, const std::string& path) {
    auto record = std::make_unique<HALDeviceRecord>();
    record->kind = kind;
    std::snprintf(record->devicePath, sizeof(record->devicePath), "%s", path.c_str());
    return record;
}

void SetDeviceId(HALDeviceRecord* record, const std::string& id) {
    std::snprintf(record->deviceId, sizeof(record->deviceId), "%s", id.c_str());
}

// "%s&%s&%0.8x%0.8x" of a node, blanks made "_" and everything upper case; cut to what the
// record holds.
void SetNodeIdentifier(HALDeviceRecord* record, const char* vendor, const char* model,
                       uint32_t vendorId, uint32_t uniqueIdLow) {
    // Room for the 16 hex digits of the two ids and the terminator.
    char numbers[24];
    std::snprintf(numbers, sizeof(numbers), "%08x%08x", vendorId, uniqueIdLow);
    // strnlen bounds each name at kProbeTextSize, so a probe text without a terminator is still
    // read only within its array.
    std::string id = std::string(vendor, strnlen(vendor, kProbeTextSize)) + "&" +
                     std::string(model, strnlen(model, kProbeTextSize)) + "&" + numbers;
    // Example: vendor "ab c", model "m 1", vendorId 0x1f, uniqueIdLow 2 become
    // "AB_C&M_1&0000001F00000002".
    for (char& c : id) c = (c == ' ') ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
    SetDeviceId(record, id);
}

// Hands the records over; the caller's array has room for all of them.
HALResult Deliver(RecordList* found, HALDeviceRecord** list, uint32_t* count) {
    // release moves ownership into the caller's array, so the destruction of found afterwards
    // frees none of the delivered records.
    for (size_t i = 0; i < found->size(); ++i) list[i] = (*found)[i].release();
    *count = uint32_t(found->size());
    return HalStatus::kOk;
}

uint32_t FirstBusWord(const std::string& path) {
    uint32_t w1 = 0, w2 = 0, w3 = 0;
    // On failure the record's hostIndex becomes 0 rather than a bus word.
    if (CamDrvGetBusIds(path.c_str(), nullptr, &w1, &w2, &w3) != WinError::kSuccess) return 0;
    return w1;
}

// Reads the bus generation on a connection of its own: 0, 5 (the driver has none; *generation
// stays 0), 2 (cannot open) or 21.
HALResult ReadGeneration(const HALDeviceRecord* record, uint32_t* generation) {
    // Each reading opens its own connection to the device path.
    CamDrvHandle handle = CamDrvOpen(record->devicePath);
    if (!handle) return HalStatus::kInvalidArgument;
    std::vector<uint8_t> answer;
    uint32_t error = CamDrvRequest(handle.get(), CAMDRV_IOCTL_GET_GENERATION,
                                   CamDrvRecord::EncodeU32(0), 4, &answer);
    if (error == WinError::kInvalidFunction) return HalCode::kNoGeneration;
    // A short or undecodable answer fails the same way as a driver error.
    if (error != WinError::kSuccess || !CamDrvRecord::DecodeU32(answer, 0, generation)) {
        return HalCode::kRequestFailed;
    }
    return HalStatus::kOk;
}

// Runs one register transaction between two generation readings; 31 when they differ.
template <typename Transaction>
HALResult WithGenerationCheck(HALDeviceRecord* record, Transaction transaction) {
    // A null record and an empty path are both refused before any driver call.
    if (record == nullptr || record->devicePath[0] == '\0') return HalStatus::kInvalidArgument;
    uint32_t before = 0, after = 0;
    HALResult r = ReadGeneration(record, &before);
    // kNoGeneration is let through: before stays 0, and when the second reading also has none,
    // after is 0 too, so the comparison passes.
    if (r != HalStatus::kOk && r != HalCode::kNoGeneration) return r;
    r = transaction();
    // A failed transaction returns its own code and skips the second reading.
    if (r != HalStatus::kOk) return r;
    r = ReadGeneration(record, &after);
    if (r != HalStatus::kOk && r != HalCode::kNoGeneration) return r;
    // Any difference, such as 7 before and 8 after, reports kGenerationChanged even though the
    // transaction itself succeeded and its output is already written.
    return before == after ? HalStatus::kOk : HalStatus::kGenerationChanged;
}

// False when the class listing fails; each enumerator turns that into kDeviceListFailed.
bool ListMembers(HALDeviceKind kind, std::vector<kx2platform::DeviceInterfaceEntry>* members) {
    return kx2platform::ListDeviceInterfaces(DeviceClass::ForKind(kind), members);
}

// Kinds 0-2 and 4: one record per device. Returns false when the walk of the kind must end.
enum class Walk { Continue, EndKind };
Walk AddDeviceRecord(HALDeviceKind kind, const kx2platform::DeviceInterfaceEntry& member,
                     uint32_t capacity, RecordList* found) {
    auto record = NewRecord(kind, member.path);
    record->nodeAddress = 0;
    // USB cameras skip the camera test; the 1394 kinds ask the driver whether the device is a
    // listed camera.
    if (kind != HALDeviceKind::UsbCamera) {
        record->interfaceIndex = kNoInterfaceIndex;
        uint32_t listed = 0;
        HALResult test = CamDrvNodeCameraTest(record.get(), 0, &listed);
        // kRequestFailed from the test lets the device through; any other failure, or a success
        // whose answer is not 1, ends the walk of this kind.
        if ((test != HalStatus::kOk && test != HalCode::kRequestFailed) ||
            (test == HalStatus::kOk && listed != 1)) {
            return Walk::EndKind;
        }
    }
    SetDeviceId(record.get(), member.instanceId);
    int32_t controller = CamDrvFindControllerIndex(kind, member.instanceId.c_str());
    // A device whose parent controller cannot be found is skipped and the walk goes on.
    if (controller < 0) return Walk::Continue;
    record->hostIndex = uint32_t(controller);
    // At capacity this record is discarded and the kind ends; a later kind also ends at its first
    // device that passes the test.
    if (found->size() >= capacity) return Walk::EndKind;
    found->push_back(std::move(record));
    return Walk::Continue;
}

struct ProbedNode {
    uint16_t nodeAddress = 0;
    char vendor[kProbeTextSize] = {};
    char model[kProbeTextSize] = {};
    uint32_t vendorId = 0;
    uint32_t uniqueIdLow = 0;
};

// Fills the names and ids from the driver's probe; the configuration offset it returns is not
// kept.
bool ProbeNode(const std::string& path, uint16_t nodeAddress, ProbedNode* node) {
    node->nodeAddress = nodeAddress;
    uint32_t offset = 0;
    return CamDrvProbeNode(path.c_str(), nodeAddress, node->vendor, node->model, &node->vendorId,
                           &node->uniqueIdLow, &offset);
}

// The 1394 node tests: 0 with *listed set, or the failure code that ends the enumeration.
HALResult TestNode(const std::string& path, const ProbedNode& node, bool* listed) {
    *listed = false;
    auto probe = NewRecord(HALDeviceKind::Ieee1394Bus, path);
    probe->nodeAddress = node.nodeAddress;
    // Nodes with the maker's vendor id get the lenient path below.
    const bool makers = node.vendorId == kx2shared::kMakerVendorId;
    HALResult pre = CamDrvNodePrecheck(probe.get(), 0);
    // A node of another vendor that fails the precheck with kRequestFailed is just not listed,
    // while a maker's node goes on to the camera test.
    if (pre == HalCode::kRequestFailed && !makers) return HalStatus::kOk;
    // Any other precheck failure ends the whole enumeration with that code.
    if (pre != HalStatus::kOk && pre != HalCode::kRequestFailed) return pre;
    uint32_t answer = 0;
    HALResult test = CamDrvNodeCameraTest(probe.get(), node.nodeAddress, &answer);
    // If the camera-test request itself fails, only a maker's node is listed; on success the
    // driver's answer must be 1.
    if (test == HalCode::kRequestFailed) {
        *listed = makers;
    } else if (test != HalStatus::kOk) {
        return test;
    } else {
        *listed = answer == 1;
    }
    return HalStatus::kOk;
}

std::unique_ptr<HALDeviceRecord> NodeRecord(HALDeviceKind kind, const std::string& path,
                                            uint32_t memberIndex, const ProbedNode& node) {
    auto record = NewRecord(kind, path);
    record->interfaceIndex = memberIndex;
    record->nodeAddress = node.nodeAddress;
    // The first bus-identity word, or 0 when the bus ids cannot be read.
    record->hostIndex = FirstBusWord(path);
    SetNodeIdentifier(record.get(), node.vendor, node.model, node.vendorId, node.uniqueIdLow);
    return record;
}

// The driver-access trace of every PHY read goes to the system log's debug level, the nearest
// thing to a debugger's output here; never to standard output.
void PhyTrace(uint16_t nodeAddress, uint32_t page, uint32_t port, uint32_t address,
              uint32_t value) {
    // Logged whether or not the read succeeded; after a failure the traced value is whatever
    // *value held before.
    syslog(LOG_DEBUG,
           "HAL_1394ReadPhyRegister nodeAddress.NA_Node_Number=%d, "
           "nodeAddress.NA_Bus_Number=%d, page=%d, port=%d, address=%d, value=%d\n",
           int(NodeNumberOf(nodeAddress)), int(BusNumberOf(nodeAddress)), int(page), int(port),
           int(address), int(value));
}

HALResult ReadPhy(const char* path, uint16_t nodeAddress, uint32_t page, uint32_t port,
                  uint32_t address, uint32_t* value) {
    // Stays kFailed when the connection cannot be opened or the answer is missing or cannot be
    // decoded.
    HALResult result = HalCode::kFailed;
    CamDrvHandle handle = CamDrvOpen(path);
    if (handle) {
        std::vector<uint8_t> answer;
        uint32_t error =
            CamDrvRequest(handle.get(), CAMDRV_IOCTL_READ_PHY,
                          CamDrvRecord::EncodePhyRequest(address, page, port, nodeAddress),
                          CamDrvRecord::kPhyRequestBytes, &answer);
        uint32_t read;
        // *value is written only on success, so on failure the caller's value is left as it was.
        if (error == WinError::kSuccess && CamDrvRecord::DecodePhyValue(answer, &read)) {
            *value = read;
            result = HalStatus::kOk;
        }
    }
    PhyTrace(nodeAddress, page, port, address, *value);
    return result;
}
}  // namespace

// Enumerated records come from make_unique and were released, so delete matches their allocation;
// a null record does nothing.
HALResult HAL_FreeDevice(HALDeviceRecord* record) {
    delete record;
    return HalStatus::kOk;
}

// Each interface type reads its own switch; any other type is never disabled.
bool HAL_IsEnumerationDisabled(InterfaceType type) {
    const auto& settings = kx2platform::Settings::Instance();
    switch (type) {
        case InterfaceType::Ieee1394:
            return settings.IsSwitchOn("Disable1394Enumeration");
        case InterfaceType::Usb:
            return settings.IsSwitchOn("DisableUSBEnumeration");
        case InterfaceType::GigE:
            return settings.IsSwitchOn("DisableGigEEnumeration");
        default:
            return false;
    }
}

bool HAL_IsStrellixEnumerationEnabled() {
    return kx2platform::Settings::Instance().IsSwitchOn("EnableStrellixEnumeration");
}

HALResult HAL_1394EnumerateCameras(HALDeviceRecord** list, uint32_t* count) {
    // *count is the capacity of list on entry and the number delivered on return.
    if (list == nullptr || count == nullptr) return HalStatus::kInvalidArgument;
    // A disabled type delivers no records but still succeeds.
    if (HAL_IsEnumerationDisabled(InterfaceType::Ieee1394)) {
        *count = 0;
        return HalStatus::kOk;
    }
    const uint32_t capacity = *count;
    RecordList found;
    // The three camera kinds are walked in this order into one list; an EndKind stops only the
    // current kind.
    for (HALDeviceKind kind : {HALDeviceKind::Ieee1394CameraA, HALDeviceKind::Ieee1394Imaging,
                               HALDeviceKind::Ieee1394CameraB}) {
        std::vector<kx2platform::DeviceInterfaceEntry> members;
        // A failed listing returns at once; the records found so far are freed with found, and
        // *count still holds the capacity.
        if (!ListMembers(kind, &members)) return HalCode::kDeviceListFailed;
        for (const auto& member : members) {
            // Paths the driver layer does not allow are skipped before any request.
            if (!CamDrvPathAllowed(member.path.c_str())) continue;
            if (AddDeviceRecord(kind, member, capacity, &found) == Walk::EndKind) break;
        }
    }
    std::vector<kx2platform::DeviceInterfaceEntry> buses;
    if (!ListMembers(HALDeviceKind::Ieee1394Bus, &buses)) return HalCode::kDeviceListFailed;
    // index is the bus's position in the class list and becomes interfaceIndex of its node
    // records.
    for (uint32_t index = 0; index < buses.size(); ++index) {
        const std::string& path = buses[index].path;
        if (!CamDrvPathAllowed(path.c_str())) continue;
        // Node numbers are asked in order until the driver has no more, at most kMaxNodes per bus.
        for (uint32_t n = 0; n < HalLimits::kMaxNodes; ++n) {
            uint16_t nodeAddress = 0;
            if (CamDrvGetNodeAddress(n, path.c_str(), &nodeAddress, false) != WinError::kSuccess) {
                break;
            }
            ProbedNode node;
            // A node whose probe fails is skipped rather than treated as an error.
            if (!ProbeNode(path, nodeAddress, &node)) continue;
            bool listed = false;
            HALResult r = TestNode(path, node, &listed);
            // A failing node test ends the enumeration with its code and drops everything found.
            if (r != HalStatus::kOk) return r;
            if (!listed) continue;
            // At capacity the rest of this bus is skipped; later buses are still walked and each
            // stops at its first listed node.
            if (found.size() >= capacity) break;
            found.push_back(NodeRecord(HALDeviceKind::Ieee1394Bus, path, index, node));
        }
    }
    return Deliver(&found, list, count);
}

HALResult HAL_UsbEnumerateCameras(HALDeviceRecord** list, uint32_t* count) {
    if (list == nullptr || count == nullptr) return HalStatus::kInvalidArgument;
    if (HAL_IsEnumerationDisabled(InterfaceType::Usb)) {
        *count = 0;
        return HalStatus::kOk;
    }
    const uint32_t capacity = *count;
    RecordList found;
    std::vector<kx2platform::DeviceInterfaceEntry> devices, nodes;
    // Both lists are taken before any record is made, so either failure returns before any work.
    if (!ListMembers(HALDeviceKind::UsbCamera, &devices)) return HalCode::kDeviceListFailed;
    if (!ListMembers(HALDeviceKind::UsbNode, &nodes)) return HalCode::kDeviceListFailed;
    for (const auto& member : devices) {
        if (!CamDrvPathAllowed(member.path.c_str())) continue;
        if (AddDeviceRecord(HALDeviceKind::UsbCamera, member, capacity, &found) == Walk::EndKind) {
            break;
        }
    }
    // USB nodes are recorded straight after a successful probe, without the 1394 node tests.
    for (uint32_t index = 0; index < nodes.size(); ++index) {
        const std::string& path = nodes[index].path;
        if (!CamDrvPathAllowed(path.c_str())) continue;
        for (uint32_t n = 0; n < HalLimits::kMaxNodes; ++n) {
            uint16_t nodeAddress = 0;
            if (CamDrvGetNodeAddress(n, path.c_str(), &nodeAddress, false) != WinError::kSuccess) {
                break;
            }
            ProbedNode node;
            if (!ProbeNode(path, nodeAddress, &node)) continue;
            if (found.size() >= capacity) break;
            found.push_back(NodeRecord(HALDeviceKind::UsbNode, path, index, node));
        }
    }
    return Deliver(&found, list, count);
}

// No settings switch applies to node enumeration.
HALResult HAL_1394EnumerateNodes(HALDeviceRecord** list, uint32_t* count) {
    if (list == nullptr || count == nullptr) return HalStatus::kInvalidArgument;
    const uint32_t capacity = *count;
    RecordList found;
    std::vector<kx2platform::DeviceInterfaceEntry> buses;
    if (!ListMembers(HALDeviceKind::Ieee1394Bus, &buses)) return HalCode::kDeviceListFailed;
    for (const auto& bus : buses) {
        const std::string& path = bus.path;
        // The node numbers the driver reports, in order, kept for the gap fill after the root.
        std::vector<uint32_t> noted;
        for (uint32_t n = 0; n < HalLimits::kMaxNodes; ++n) {
            uint16_t nodeAddress = 0;
            if (CamDrvGetNodeAddress(n, path.c_str(), &nodeAddress, false) != WinError::kSuccess) {
                break;
            }
            noted.push_back(NodeNumberOf(nodeAddress));
            ProbedNode node;
            if (!ProbeNode(path, nodeAddress, &node)) continue;
            bool listed = false;
            // A failing node test ends the whole enumeration with its code.
            HALResult r = TestNode(path, node, &listed);
            if (r != HalStatus::kOk) return r;
        }
        // Nodes on the bus: PHY register 0 answers for each node number up to the last one.
        const uint32_t limit =
            std::min<uint32_t>(capacity > 0 ? capacity - 1 : 0, HalLimits::kMaxNodes);
        // Reads PHY register 0 for node numbers 0, 1, ... until the first failure, at most
        // capacity - 1 and kMaxNodes; capacity 0 or 1 gives limit 0, so the bus gets no records.
        uint32_t nodesOnBus = 0;
        for (uint32_t n = 0; n < limit; ++n) {
            uint32_t value = 0;
            if (ReadPhy(path.c_str(), uint16_t(n), 0, 0, 0, &value) != HalStatus::kOk) break;
            ++nodesOnBus;
        }
        if (nodesOnBus == 0) continue;  // no root node to report
        uint32_t w1 = 0, w2 = 0, w3 = 0;
        // Without bus ids, interfaceIndex becomes the local bus value 0x3FF and hostIndex stays 0.
        if (CamDrvGetBusIds(path.c_str(), nullptr, &w1, &w2, &w3) != WinError::kSuccess) {
            w2 = kLocalBus;
        }
        auto root = NewRecord(HALDeviceKind::Ieee1394Bus, path);
        root->interfaceIndex = w2;
        // The root is the highest node counted: with 3 nodes it is node 2 on the local bus,
        // address (0x3FF << 6) | 2 = 0xFFC2.
        root->nodeAddress = MakeNodeAddress(kLocalBus, uint16_t(nodesOnBus - 1));
        root->hostIndex = w1;
        // A copy is kept because root is moved into found next, and every gap record is made from
        // it.
        HALDeviceRecord rootCopy = *root;
        // At capacity the root itself is dropped, but rootCopy still seeds the gap fill, which
        // checks capacity on its own.
        if (found.size() < capacity) found.push_back(std::move(root));
        // Appending the root's number closes the list so the last gap reaches up to the root.
        noted.push_back(nodesOnBus - 1);
        // Walks adjacent pairs from the end and makes a record for every number strictly between
        // them: noted 0, 3 and root 5 give node 4, then nodes 1 and 2. A list holding only the
        // root makes no pair.
        for (size_t i = noted.size() - 1; i-- > 0;) {
            for (uint32_t n = noted[i] + 1; n < noted[i + 1]; ++n) {
                // This break leaves only the inner loop; each later pair then breaks at once.
                if (found.size() >= capacity) break;
                auto copy = std::make_unique<HALDeviceRecord>(rootCopy);
                // Gap records take their bus number from the low 10 bits of the first bus word,
                // not the local bus value the root uses.
                copy->nodeAddress = MakeNodeAddress(uint16_t(w1 & 0x3FF), uint16_t(n));
                found.push_back(std::move(copy));
            }
        }
    }
    return Deliver(&found, list, count);
}

HALResult HAL_1394ReadQuadlet(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                              uint32_t* value) {
    // A value read while the generation moved is already in *value when kGenerationChanged comes
    // back.
    return WithGenerationCheck(
        record, [&] { return CamDrvReadQuadlet(record, addressLow, addressHigh, value); });
}

HALResult HAL_1394WriteQuadlet(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                               uint32_t value, bool broadcast) {
    return WithGenerationCheck(record, [&] {
        return CamDrvWriteQuadlet(record, addressLow, addressHigh, value, broadcast);
    });
}

HALResult HAL_1394ReadBlock(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                            uint32_t* data, uint32_t quadlets) {
    return WithGenerationCheck(
        record, [&] { return CamDrvReadBlock(record, addressLow, addressHigh, data, quadlets); });
}

HALResult HAL_1394WriteBlock(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                             const uint32_t* data, uint32_t quadlets) {
    return WithGenerationCheck(
        record, [&] { return CamDrvWriteBlock(record, addressLow, addressHigh, data, quadlets); });
}

HALResult HAL_UsbReadQuadlet(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                             uint32_t* value) {
    // USB register access goes straight to the driver with no generation check.
    return CamDrvReadQuadlet(record, addressLow, addressHigh, value);
}

HALResult HAL_UsbWriteQuadlet(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                              uint32_t value) {
    // USB writes are never sent as broadcasts.
    return CamDrvWriteQuadlet(record, addressLow, addressHigh, value, false);
}

HALResult HAL_UsbReadBlock(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                           uint32_t* data, uint32_t quadlets) {
    return CamDrvReadBlock(record, addressLow, addressHigh, data, quadlets);
}

HALResult HAL_UsbWriteBlock(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                            const uint32_t* data, uint32_t quadlets) {
    return CamDrvWriteBlock(record, addressLow, addressHigh, data, quadlets);
}

HALResult HAL_GetConfigInfo(HALDeviceRecord* record, uint32_t* commandRegisterOffset,
                            uint32_t* vendorId, uint32_t* uniqueIdLow, char* vendorName,
                            char* modelName, uint32_t* vendorNameLength,
                            uint32_t* modelNameLength) {
    return CamDrvGetConfigInfo(record, commandRegisterOffset, vendorId, uniqueIdLow, vendorName,
                               modelName, vendorNameLength, modelNameLength);
}

HALResult HAL_1394GetFastestSpeed(HALDeviceRecord* record, HALSpeed* speed) {
    return CamDrvGetMaxSpeed(record, speed);
}

HALResult HAL_1394SetSpeed(HALDeviceRecord* record, HALSpeed speed) {
    return CamDrvSetSpeed(record, speed);
}

HALResult HAL_1394FireBusReset(HALDeviceRecord* record) {
    if (record == nullptr) return HalStatus::kInvalidArgument;
    CamDrvHandle handle = CamDrvOpen(record->devicePath);
    // A failed open returns kCloseFailed, as the cycle-time read does.
    if (!handle) return HalCode::kCloseFailed;
    // The request sends kBusResetWord and expects no answer bytes.
    uint32_t error = CamDrvRequest(handle.get(), CAMDRV_IOCTL_BUS_RESET,
                                   CamDrvRecord::EncodeU32(kBusResetWord), 0, nullptr);
    return error == WinError::kSuccess ? HalStatus::kOk : HalCode::kFailed;
}

HALResult HAL_1394GetCycleTime(HALDeviceRecord* record, uint32_t* cycleTime) {
    if (record == nullptr || record->devicePath[0] == '\0' || cycleTime == nullptr) {
        return HalStatus::kInvalidArgument;
    }
    CamDrvHandle handle = CamDrvOpen(record->devicePath);
    if (!handle) return HalCode::kCloseFailed;
    std::vector<uint8_t> answer;
    // No input bytes; a 4-byte answer is expected.
    uint32_t error = CamDrvRequest(handle.get(), CAMDRV_IOCTL_GET_CYCLE_TIME, {}, 4, &answer);
    uint32_t value;
    // *cycleTime is written only when the answer decodes.
    if (error != WinError::kSuccess || !CamDrvRecord::DecodeU32(answer, 0, &value)) {
        return HalCode::kFailed;
    }
    *cycleTime = value;
    return HalStatus::kOk;
}

HALResult HAL_1394GetTopologyMap(HALDeviceRecord* record, uint32_t* nodeNumber, uint32_t* hostIndex,
                                 uint32_t* count, uint32_t* selfIds) {
    // nodeNumber and hostIndex are filled from the record before any driver call, so they are set
    // even when the request fails.
    if (record == nullptr || nodeNumber == nullptr || hostIndex == nullptr || count == nullptr) {
        return HalStatus::kInvalidArgument;
    }
    *nodeNumber = NodeNumberOf(record->nodeAddress);
    *hostIndex = record->hostIndex;
    CamDrvHandle handle = CamDrvOpen(record->devicePath);
    if (!handle) return HalCode::kFailed;
    std::vector<uint8_t> answer;
    uint32_t error =
        CamDrvRequest(handle.get(), CAMDRV_IOCTL_GET_HOST_INFO, CamDrvRecord::EncodeHostInfo(),
                      CamDrvRecord::kHostInfoBytes, &answer);
    std::vector<uint32_t> ids;
    // At most kMaxSelfIds self ids are decoded from the answer.
    if (error != WinError::kSuccess ||
        !CamDrvRecord::DecodeHostInfo(answer, HalLimits::kMaxSelfIds, &ids)) {
        return HalCode::kFailed;
    }
    const uint32_t selfIdCount = uint32_t(ids.size());
    // A null selfIds asks only for the count, so the caller can size its array and call again.
    if (selfIds == nullptr) {
        *count = selfIdCount;
        return HalStatus::kOk;
    }
    // Room for 4 with 6 self ids sets *count to 6 and copies nothing; on success *count keeps the
    // caller's capacity.
    if (*count < selfIdCount) {
        *count = selfIdCount;
        return HalStatus::kBufferTooSmall;
    }
    std::copy(ids.begin(), ids.end(), selfIds);
    return HalStatus::kOk;
}

HALResult HAL_1394ReadPhyRegister(HALDeviceRecord* record, uint32_t page, uint32_t port,
                                  uint32_t address, uint32_t* value) {
    if (record == nullptr || value == nullptr) return HalStatus::kInvalidArgument;
    // Uses the record's own node address; the read is traced whatever the outcome.
    return ReadPhy(record->devicePath, record->nodeAddress, page, port, address, value);
}

HALResult HAL_1394GetNodeInfo(HALDeviceRecord* record, uint32_t* interfaceIndex,
                              uint32_t* hostIndex, uint32_t* nodeNumber) {
    if (record == nullptr || interfaceIndex == nullptr || hostIndex == nullptr ||
        nodeNumber == nullptr) {
        return HalStatus::kInvalidArgument;
    }
    *interfaceIndex = record->interfaceIndex;
    *hostIndex = record->hostIndex;
    *nodeNumber = NodeNumberOf(record->nodeAddress);
    return HalStatus::kOk;
}

HALResult HAL_1394GetNodeAddress(HALDeviceRecord* record, uint16_t* nodeAddress) {
    if (record == nullptr || nodeAddress == nullptr) return HalStatus::kInvalidArgument;
    *nodeAddress = record->nodeAddress;
    return HalStatus::kOk;
}

HALResult HAL_1394SetNodeAddress(HALDeviceRecord* record, uint16_t nodeAddress) {
    if (record == nullptr) return HalStatus::kInvalidArgument;
    // Stored as given, bus and node number together, with no range check.
    record->nodeAddress = nodeAddress;
    return HalStatus::kOk;
}

HALResult HAL_1394SetBandwidthAllocation(HALDeviceRecord* record, uint32_t flag) {
    if (record == nullptr) return HalStatus::kInvalidArgument;
    // Any nonzero flag is stored as 1.
    record->bandwidthAllocation = flag != 0 ? 1 : 0;
    return HalStatus::kOk;
}

HALResult HAL_1394GetBandwidthAllocation(HALDeviceRecord* record, bool* allocate) {
    if (record == nullptr || allocate == nullptr) return HalStatus::kInvalidArgument;
    *allocate = record->bandwidthAllocation != 0;
    return HalStatus::kOk;
}

HALResult HAL_1394RequiresBufferSplit(HALDeviceRecord* record, bool* split) {
    (void)record;
    if (split == nullptr) return HalStatus::kInvalidArgument;
    *split = false;
    int32_t osKind = 0;
    char text[kOsTextSize];
    // Carries the buffer size into HAL_GetOsDescription.
    size_t length = sizeof(text);
    HALResult r = HAL_GetOsDescription(&osKind, text, &length);
    if (r != HalStatus::kOk) return r;
    uint64_t memoryMB = 0;
    r = HAL_GetPhysicalMemory(&memoryMB);
    if (r != HalStatus::kOk) return r;
    // Odd OS kinds from 1 to 9 count as 64-bit: kind 3 with 4096 MB gives true, kind 3 with 2048
    // MB or kind 2 gives false.
    const bool is64Bit = osKind == 1 || osKind == 3 || osKind == 5 || osKind == 7 || osKind == 9;
    *split = is64Bit && memoryMB >= kSplitMemoryMB;
    return HalStatus::kOk;
}

}  // namespace Korvex2

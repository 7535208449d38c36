// Driver requests of the 1394/USB hardware layer over the driver stand-in.
#include "library/foundation/CamDrv.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "library/foundation/CamDrvRecords.h"
#include "library/foundation/CameraConstants.h"
#include "library/foundation/Hal1394Usb.h"
#include "platform/ByteOrder.h"
#include "platform/Settings.h"

namespace Korvex2 {

namespace WinError = kx2platform::WinError;

namespace {
// Each retry count is the number of repeats after the first send, so a quadlet read can reach the
// driver up to 11 times on CRC errors and once more on a general failure. The two counters run
// independently. kConfigInfoAttempts instead caps the failures of a whole config-info call.
constexpr int kQuadletCrcRetries = 10;
constexpr int kQuadletGenFailureRetries = 1;
constexpr int kBlockWriteCrcRetries = 10;
constexpr int kConfigInfoAttempts = 10;
// Upper bound for the name buffers CamDrvGetConfigInfo fills. It is used when the caller gives no
// length or a length of zero, and it also clamps any larger length.
constexpr uint32_t kMaxTextSize = 512;  // 511 characters and the terminator
// A leaf's name characters begin at this byte offset.
constexpr uint32_t kLeafTextOffset = 12;
constexpr uint32_t kLeafOverhead = 15;  // the leaf bytes that are not name characters
constexpr uint8_t kCommandRegisterKey = 0x40;
// Device paths that contain this text, compared in lower case, are reported as set to any speed
// without any request being sent.
constexpr const char* kSkipSpeedClass = "{676c0e2a-314d-49c7-b131-30e1e416d189}";

// Waits HalLimits::kRetryPauseMs between repeated requests on the calling thread.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(HalLimits::kRetryPauseMs)); }

// One request on a fresh connection: the answer's bytes and the system's error code.
struct Answer {
    uint32_t error = WinError::kSuccess;
    std::vector<uint8_t> bytes;
};
// The output buffer is sized to outCapacity before the ioctl and then cut to the byte count the
// driver reports. A failed call therefore gives back only what the driver said it returned, which
// may be nothing.
Answer Request(kx2platform::DriverHandle* handle, uint32_t code, const std::vector<uint8_t>& in,
               uint32_t outCapacity) {
    Answer answer;
    answer.bytes.resize(outCapacity);
    uint32_t returned = 0;
    answer.error = handle->Ioctl(code, in.data(), uint32_t(in.size()), answer.bytes.data(),
                                 outCapacity, &returned);
    answer.bytes.resize(returned);
    return answer;
}

// Copies the NUL-terminated text at byte 12 of a leaf into a buffer of `capacity` characters.
uint32_t CopyLeafText(const std::vector<uint8_t>& leaf, char* out, uint32_t capacity) {
    const char* text = reinterpret_cast<const char*>(leaf.data() + kLeafTextOffset);
    size_t available = leaf.size() - kLeafTextOffset;
    size_t n = strnlen(text, available);
    n = std::min<size_t>(n, capacity - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
    return uint32_t(n);
}

// Never returns zero, so capacity - 1 in CopyLeafText cannot wrap.
uint32_t TextCapacity(const uint32_t* length) {
    if (length == nullptr || *length == 0) return kMaxTextSize;
    return std::min(*length, kMaxTextSize);
}
}  // namespace

// An enum value outside the listed cases maps to flag 0.
uint32_t SpeedFlagOf(HALSpeed speed) {
    switch (speed) {
        case HALSpeed::S100:
            return SpeedFlag::kS100;
        case HALSpeed::S200:
            return SpeedFlag::kS200;
        case HALSpeed::S400:
            return SpeedFlag::kS400;
        case HALSpeed::S800:
            return SpeedFlag::kS800;
        case HALSpeed::S1600:
            return SpeedFlag::kS1600;
        case HALSpeed::S3200:
            return SpeedFlag::kS3200;
        case HALSpeed::Usb:
            return SpeedFlag::kUsb;
    }
    return 0;
}

// kS400 has no case of its own and is caught by default. Any unrecognised flag is read as S400 as
// well.
HALSpeed HalSpeedOfFlag(uint32_t flag) {
    switch (flag) {
        case SpeedFlag::kS100:
            return HALSpeed::S100;
        case SpeedFlag::kS200:
            return HALSpeed::S200;
        case SpeedFlag::kS800:
            return HALSpeed::S800;
        case SpeedFlag::kS1600:
            return HALSpeed::S1600;
        case SpeedFlag::kS3200:
            return HALSpeed::S3200;
        case SpeedFlag::kUsb:
            return HALSpeed::Usb;
        default:
            return HALSpeed::S400;
    }
}

// Exposes Request to other modules: the bytes are moved into *answer when it is given, and the
// system error code is the result.
uint32_t CamDrvRequest(kx2platform::DriverHandle* handle, uint32_t code,
                       const std::vector<uint8_t>& input, uint32_t outCapacity,
                       std::vector<uint8_t>* answer) {
    Answer a = Request(handle, code, input, outCapacity);
    if (answer != nullptr) *answer = std::move(a.bytes);
    return a.error;
}

// A null or empty path yields a null handle and kFileNotFound in *error without touching the
// platform layer.
CamDrvHandle CamDrvOpen(const char* devicePath, uint32_t* error) {
    if (devicePath == nullptr || devicePath[0] == '\0') {
        if (error != nullptr) *error = WinError::kFileNotFound;
        return nullptr;
    }
    return kx2platform::DriverHandle::Open(devicePath, error);
}

// Opens the device once for this read and reuses the handle across retries. CRC errors are
// repeated up to 10 times after a pause, and a general failure once. A success whose data does not
// decode fails at once without a retry. *value is written only on success.
HALResult CamDrvReadQuadlet(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                            uint32_t* value) {
    if (record == nullptr || value == nullptr) return HalStatus::kInvalidArgument;
    auto request =
        CamDrvRecord::EncodeAsync(record->nodeAddress, addressHigh, addressLow, 1, 0, nullptr);
    CamDrvHandle handle = CamDrvOpen(record->devicePath);
    if (!handle) return HalCode::kOpenFailed;
    int crcLeft = kQuadletCrcRetries;
    int genLeft = kQuadletGenFailureRetries;
    for (;;) {
        Answer answer =
            Request(handle.get(), CAMDRV_IOCTL_ASYNC_READ, request, uint32_t(request.size()));
        if (answer.error == WinError::kSuccess) {
            uint32_t read;
            if (!CamDrvRecord::DecodeAsyncData(answer.bytes, 1, &read)) {
                return HalCode::kRequestFailed;
            }
            *value = read;
            return HalStatus::kOk;
        }
        // The post-decrement tests the count before lowering it: with crcLeft at 10 the tenth CRC
        // retry still happens, and the eleventh CRC error falls through.
        if (answer.error == WinError::kCrc && crcLeft-- > 0) {
            Pause();
            continue;
        }
        if (answer.error == WinError::kGenFailure && genLeft-- > 0) {
            Pause();
            continue;
        }
        // A file-not-found answer means the device went away after opening, so it is reported like
        // a failed open.
        return answer.error == WinError::kFileNotFound ? HalCode::kOpenFailed
                                                       : HalCode::kRequestFailed;
    }
}

// Unlike the quadlet read, a write is sent once with no retry. broadcast only sets the record's
// broadcast flag.
HALResult CamDrvWriteQuadlet(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                             uint32_t value, bool broadcast) {
    if (record == nullptr) return HalStatus::kInvalidArgument;
    auto request = CamDrvRecord::EncodeAsync(record->nodeAddress, addressHigh, addressLow, 1,
                                             broadcast ? CamDrvRecord::kBroadcastFlag : 0, &value);
    CamDrvHandle handle = CamDrvOpen(record->devicePath);
    if (!handle) return HalCode::kOpenFailed;
    Answer answer =
        Request(handle.get(), CAMDRV_IOCTL_ASYNC_WRITE, request, uint32_t(request.size()));
    return answer.error == WinError::kSuccess ? HalStatus::kOk : HalCode::kRequestFailed;
}

// Null data is accepted only for zero quadlets. Decoding goes into a local vector first, so *data
// is left untouched when the answer cannot be decoded. There is no retry here.
HALResult CamDrvReadBlock(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                          uint32_t* data, uint32_t quadlets) {
    if (record == nullptr || (data == nullptr && quadlets > 0)) return HalStatus::kInvalidArgument;
    auto request = CamDrvRecord::EncodeAsync(record->nodeAddress, addressHigh, addressLow, quadlets,
                                             0, nullptr);
    CamDrvHandle handle = CamDrvOpen(record->devicePath);
    if (!handle) return HalCode::kOpenFailed;
    Answer answer =
        Request(handle.get(), CAMDRV_IOCTL_ASYNC_READ, request, uint32_t(request.size()));
    if (answer.error != WinError::kSuccess) return HalCode::kRequestFailed;
    std::vector<uint32_t> read(quadlets);
    if (!CamDrvRecord::DecodeAsyncData(answer.bytes, quadlets, read.data())) {
        return HalCode::kRequestFailed;
    }
    std::copy(read.begin(), read.end(), data);
    return HalStatus::kOk;
}

HALResult CamDrvWriteBlock(HALDeviceRecord* record, uint32_t addressLow, uint16_t addressHigh,
                           const uint32_t* data, uint32_t quadlets) {
    if (record == nullptr || (data == nullptr && quadlets > 0)) return HalStatus::kInvalidArgument;
    auto request =
        CamDrvRecord::EncodeAsync(record->nodeAddress, addressHigh, addressLow, quadlets, 0, data);
    CamDrvHandle handle = CamDrvOpen(record->devicePath);
    if (!handle) return HalCode::kOpenFailed;
    // crcLeft is tested before the decrement at the loop's end. Example: starting at 10, CRC
    // errors repeat the send at 10, 9, … 1 and fail on the one at 0, for 11 sends in all. Only CRC
    // errors are repeated, and unlike the reads there is no pause.
    for (int crcLeft = kBlockWriteCrcRetries;; --crcLeft) {
        Answer answer =
            Request(handle.get(), CAMDRV_IOCTL_ASYNC_WRITE, request, uint32_t(request.size()));
        if (answer.error == WinError::kSuccess) return HalStatus::kOk;
        if (answer.error != WinError::kCrc || crcLeft == 0) return HalCode::kRequestFailed;
    }
}

// Works in two requests. The first asks only for the leaf sizes. The second asks for the full ROM,
// directory and leaves using those sizes. With a null name buffer the call stops after the first
// request: it reports the name lengths and returns kBufferTooSmall, and leaves the offset, vendor
// id and unique id unwritten.
HALResult CamDrvGetConfigInfo(HALDeviceRecord* record, uint32_t* commandRegisterOffset,
                              uint32_t* vendorId, uint32_t* uniqueIdLow, char* vendorName,
                              char* modelName, uint32_t* vendorNameLength,
                              uint32_t* modelNameLength) {
    if (record == nullptr) return HalStatus::kInvalidArgument;
    CamDrvHandle handle = CamDrvOpen(record->devicePath);
    if (!handle) return HalCode::kCloseFailed;

    // The count is shared by both requests of this call, so failures of the sizing request use up
    // attempts of the full one.
    int failures = 0;
    // One request with the shared repetition rule: the first failure is repeated at once, every
    // later one after a pause; ten failures, or one without an error code, end it.
    auto send = [&](const std::vector<uint8_t>& request, Answer* answer) {
        for (;;) {
            *answer = Request(handle.get(), CAMDRV_IOCTL_GET_CONFIG_INFO, request,
                              uint32_t(kx2platform::kMaxFrameBytes - 64));
            if (answer->error == WinError::kSuccess) return true;
            ++failures;
            if (failures >= kConfigInfoAttempts) return false;
            if (failures > 1) Pause();
        }
    };

    Answer sized;
    CamDrvRecord::ConfigInfoAnswer info;
    if (!send(CamDrvRecord::EncodeConfigInfo(record->nodeAddress, false, {}), &sized) ||
        !CamDrvRecord::DecodeConfigInfo(sized.bytes, false, &info)) {
        return HalCode::kRequestFailed;
    }
    // A leaf must hold its header, two descriptor quadlets and at least one character.
    if (info.sizes.vendorLeaf <= kLeafOverhead || info.sizes.modelLeaf <= kLeafOverhead) {
        return HalCode::kRequestFailed;
    }
    if (vendorName == nullptr || modelName == nullptr) {
        if (vendorNameLength != nullptr) *vendorNameLength = info.sizes.vendorLeaf - kLeafOverhead;
        if (modelNameLength != nullptr) *modelNameLength = info.sizes.modelLeaf - kLeafOverhead;
        return HalStatus::kBufferTooSmall;
    }

    Answer full;
    if (!send(CamDrvRecord::EncodeConfigInfo(record->nodeAddress, true, info.sizes), &full) ||
        !CamDrvRecord::DecodeConfigInfo(full.bytes, true, &info) ||
        info.vendorLeaf.size() <= kLeafOverhead || info.modelLeaf.size() <= kLeafOverhead) {
        return HalCode::kRequestFailed;
    }

    // The offset is set only when the directory has at least 8 bytes, a non-zero big-endian first
    // half-word and the command-register key at byte 4. It is then the low 24 bits of the quadlet
    // at byte 4, in quadlets, turned into bytes. Example: bytes 40 00 10 00 give 0x1000 × 4 =
    // 0x4000. Otherwise 0 is reported.
    uint32_t offset = 0;
    if (info.directory.size() >= 8 && kx2platform::LoadBe16(&info.directory[0]) != 0 &&
        info.directory[4] == kCommandRegisterKey) {
        offset = (kx2platform::LoadBe32(&info.directory[4]) & 0xFFFFFF) * 4;
    }
    if (commandRegisterOffset != nullptr) *commandRegisterOffset = offset;
    // The vendor id is the upper 24 bits of the big-endian quadlet at ROM byte 12. The unique id
    // low word is the whole quadlet at byte 16.
    if (vendorId != nullptr) *vendorId = kx2platform::LoadBe32(&info.rom[12]) >> 8;
    if (uniqueIdLow != nullptr) *uniqueIdLow = kx2platform::LoadBe32(&info.rom[16]);
    uint32_t vendorCopied =
        CopyLeafText(info.vendorLeaf, vendorName, TextCapacity(vendorNameLength));
    uint32_t modelCopied = CopyLeafText(info.modelLeaf, modelName, TextCapacity(modelNameLength));
    // On return the lengths hold the characters actually copied, not the leaf's full name length.
    if (vendorNameLength != nullptr) *vendorNameLength = vendorCopied;
    if (modelNameLength != nullptr) *modelNameLength = modelCopied;
    return HalStatus::kOk;
}

// The answer's flag goes through HalSpeedOfFlag, so an unknown flag is reported as S400 rather
// than as a failure.
HALResult CamDrvGetMaxSpeed(HALDeviceRecord* record, HALSpeed* speed) {
    if (record == nullptr || speed == nullptr) return HalStatus::kInvalidArgument;
    CamDrvHandle handle = CamDrvOpen(record->devicePath);
    if (!handle) return HalCode::kOpenFailed;
    Answer answer = Request(handle.get(), CAMDRV_IOCTL_GET_MAX_SPEED,
                            CamDrvRecord::EncodeSpeedRequest(record->nodeAddress),
                            CamDrvRecord::kSpeedRequestBytes);
    uint32_t flag;
    if (answer.error != WinError::kSuccess || !CamDrvRecord::DecodeSpeedFlag(answer.bytes, &flag)) {
        return HalCode::kRequestFailed;
    }
    *speed = HalSpeedOfFlag(flag);
    return HalStatus::kOk;
}

// The skip test comes before the range check, so a matching path accepts even an out-of-range
// speed. The request has no output buffer and only its error code is looked at.
HALResult CamDrvSetSpeed(HALDeviceRecord* record, HALSpeed speed) {
    if (record == nullptr) return HalStatus::kInvalidArgument;
    std::string lower = record->devicePath;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (lower.find(kSkipSpeedClass) != std::string::npos) return HalStatus::kOk;
    if (uint32_t(speed) > uint32_t(HALSpeed::Usb)) return HalStatus::kInvalidArgument;
    CamDrvHandle handle = CamDrvOpen(record->devicePath);
    if (!handle) return HalCode::kOpenFailed;
    Answer answer = Request(handle.get(), CAMDRV_IOCTL_SET_SPEED,
                            CamDrvRecord::EncodeSetSpeed(SpeedFlagOf(speed)), 0);
    return answer.error == WinError::kSuccess ? HalStatus::kOk : HalCode::kRequestFailed;
}

// Uses the caller's open handle when one is given; otherwise it opens path for this call. The
// three words are written only after a successful decode, and a null word pointer skips that word.
uint32_t CamDrvGetBusIds(const char* path, kx2platform::DriverHandle* handle, uint32_t* word1,
                         uint32_t* word2, uint32_t* word3) {
    CamDrvHandle opened;
    if (handle == nullptr) {
        if (path == nullptr) return WinError::kInvalidParameter;
        uint32_t error = WinError::kSuccess;
        opened = CamDrvOpen(path, &error);
        if (!opened) return error;
        handle = opened.get();
    }
    Answer answer = Request(handle, CAMDRV_IOCTL_GET_BUS_IDS, std::vector<uint8_t>(12, 0), 12);
    if (answer.error != WinError::kSuccess) return answer.error;
    uint32_t w1, w2, w3;
    if (!CamDrvRecord::DecodeBusIds(answer.bytes, &w1, &w2, &w3)) {
        return WinError::kInvalidParameter;
    }
    if (word1 != nullptr) *word1 = w1;
    if (word2 != nullptr) *word2 = w2;
    if (word3 != nullptr) *word3 = w3;
    return WinError::kSuccess;
}

// The index and flag are encoded into the request as given. *nodeAddress is written only when the
// 8-byte answer decodes.
uint32_t CamDrvGetNodeAddress(uint32_t index, const char* path, uint16_t* nodeAddress, bool flag) {
    if (path == nullptr || nodeAddress == nullptr) return WinError::kInvalidParameter;
    uint32_t error = WinError::kSuccess;
    CamDrvHandle handle = CamDrvOpen(path, &error);
    if (!handle) return error;
    Answer answer = Request(handle.get(), CAMDRV_IOCTL_GET_NODE_ADDRESS,
                            CamDrvRecord::EncodeNodeAddressRequest(index, flag), 8);
    if (answer.error != WinError::kSuccess) return answer.error;
    if (!CamDrvRecord::DecodeNodeAddress(answer.bytes, nodeAddress)) {
        return WinError::kInvalidParameter;
    }
    return WinError::kSuccess;
}

// The 32-bit value goes out as four bytes. Only the driver's error code decides the result, and
// the answer bytes are ignored.
HALResult CamDrvNodePrecheck(HALDeviceRecord* record, uint32_t buffer) {
    if (record == nullptr) return HalStatus::kInvalidArgument;
    CamDrvHandle handle = CamDrvOpen(record->devicePath);
    if (!handle) return HalCode::kOpenFailed;
    Answer answer =
        Request(handle.get(), CAMDRV_IOCTL_NODE_PRECHECK, CamDrvRecord::EncodeU32(buffer), 4);
    return answer.error == WinError::kSuccess ? HalStatus::kOk : HalCode::kRequestFailed;
}

// *listed receives the decoded answer word only when the request succeeds and DecodeU32 accepts
// the answer.
HALResult CamDrvNodeCameraTest(HALDeviceRecord* record, uint16_t nodeAddress, uint32_t* listed) {
    if (record == nullptr || listed == nullptr) return HalStatus::kInvalidArgument;
    CamDrvHandle handle = CamDrvOpen(record->devicePath);
    if (!handle) return HalCode::kOpenFailed;
    Answer answer = Request(handle.get(), CAMDRV_IOCTL_NODE_CAMERA_TEST,
                            CamDrvRecord::EncodeCameraTest(nodeAddress), 8);
    uint32_t answerWord;
    if (answer.error != WinError::kSuccess ||
        !CamDrvRecord::DecodeU32(answer.bytes, 4, &answerWord)) {
        return HalCode::kRequestFailed;
    }
    *listed = answerWord;
    return HalStatus::kOk;
}

// Runs CamDrvGetConfigInfo twice on a temporary record for the given node. The first call, with no
// buffers, only checks that the leaves can be read: kBufferTooSmall is its expected result. The
// second call uses kProbeTextSize as both capacities. Only that second call writes the names,
// vendor id, unique id and command-register offset. The path is truncated to the record's buffer.
bool CamDrvProbeNode(const char* path, uint16_t nodeAddress, char* vendorName, char* modelName,
                     uint32_t* vendorId, uint32_t* uniqueIdLow, uint32_t* commandRegisterOffset) {
    if (path == nullptr || vendorName == nullptr || modelName == nullptr) return false;
    auto probe = std::make_unique<HALDeviceRecord>();
    std::snprintf(probe->devicePath, sizeof(probe->devicePath), "%s", path);
    probe->nodeAddress = nodeAddress;
    uint32_t vendorLength = 0, modelLength = 0;
    HALResult sized = CamDrvGetConfigInfo(probe.get(), commandRegisterOffset, vendorId, uniqueIdLow,
                                          nullptr, nullptr, &vendorLength, &modelLength);
    if (sized != HalStatus::kOk && sized != HalStatus::kBufferTooSmall) return false;
    vendorLength = kProbeTextSize;
    modelLength = kProbeTextSize;
    return CamDrvGetConfigInfo(probe.get(), commandRegisterOffset, vendorId, uniqueIdLow,
                               vendorName, modelName, &vendorLength,
                               &modelLength) == HalStatus::kOk;
}

// *count is the capacity on entry and the number of entries listed on return. Paths refused by
// CamDrvPathAllowed are skipped and do not count. *list is cleared only after the platform listing
// succeeds, so a listing failure leaves it untouched.
HALResult CamDrvListDevicePaths(std::vector<CamDrvPathRecord>* list, uint32_t* count,
                                const char* interfaceClass) {
    if (list == nullptr || count == nullptr || interfaceClass == nullptr) {
        return HalStatus::kInvalidArgument;
    }
    std::vector<kx2platform::DeviceInterfaceEntry> members;
    if (!kx2platform::ListDeviceInterfaces(interfaceClass, &members)) {
        return HalCode::kDeviceListFailed;
    }
    list->clear();
    for (const auto& member : members) {
        if (list->size() >= *count) break;
        if (!CamDrvPathAllowed(member.path.c_str())) continue;
        CamDrvPathRecord entry;
        entry.path = member.path;
        entry.instanceId = member.instanceId;
        // When the bus-id request fails, the entry is still listed with word2 set to 0x3FF, and
        // word1 keeps the record's initial value, because CamDrvGetBusIds writes its words only on
        // success.
        uint32_t w3 = 0;
        if (CamDrvGetBusIds(entry.path.c_str(), nullptr, &entry.word1, &entry.word2, &w3) !=
            WinError::kSuccess) {
            entry.word2 = 0x3FF;
        }
        list->push_back(std::move(entry));
    }
    *count = uint32_t(list->size());
    return HalStatus::kOk;
}

// A path that contains none of the table's keys is allowed. A key with no required text refuses
// any path containing it. A key with required text allows the path as soon as that text is also
// present; this wins over an earlier refusal. Example: a name containing both
// "camera_synchronizer" and "usb" plus the first vendor string is allowed. A name with "usb" but
// neither vendor string is refused.
bool CamDrvPathAllowed(const char* path) {
    if (path == nullptr) return false;
    char vid[2][16];
    for (int i = 0; i < 2; ++i) {
        // Each required text is "vid_" followed by the vendor id as four lower-case hex digits,
        // matching the lower-cased name.
        std::snprintf(vid[i], sizeof(vid[i]), "vid_%04x", kx2shared::kMakerUsbVendorIds[i]);
    }
    struct Entry {
        const char* key;
        const char* required;
    };
    const Entry table[] = {{"camera_synchronizer", nullptr}, {"usb", vid[0]}, {"usb", vid[1]}};
    // The device root is where this platform keeps its device interfaces, not part of the
    // interface's name: only what follows it is judged.
    std::string name(path, strnlen(path, 511));
    // The root prefix is matched case-sensitively before lower-casing, and the name is capped at
    // 511 characters.
    const std::string root = kx2platform::Settings::Instance().DeviceRoot() + "/";
    if (name.compare(0, root.size(), root) == 0) name.erase(0, root.size());
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    bool refused = false;
    for (const auto& entry : table) {
        if (lower.find(entry.key) == std::string::npos) continue;
        if (entry.required != nullptr && lower.find(entry.required) != std::string::npos) {
            return true;
        }
        refused = true;
    }
    return !refused;
}

// Only camera kinds are looked up, and bus and USB-node kinds return -1, as do a null id and a
// listing failure. The result is the index of the host-controller group with a child whose id
// matches instanceId, ignoring case. When several groups match, the last one wins because found is
// overwritten.
int32_t CamDrvFindControllerIndex(HALDeviceKind kind, const char* instanceId) {
    if (instanceId == nullptr) return -1;
    const char* setupClass = nullptr;
    switch (kind) {
        case HALDeviceKind::Ieee1394CameraA:
        case HALDeviceKind::Ieee1394Imaging:
        case HALDeviceKind::Ieee1394CameraB:
            setupClass = DeviceClass::kIeee1394HostSetup;
            break;
        case HALDeviceKind::UsbCamera:
            setupClass = DeviceClass::kUsbHostSetup;
            break;
        default:
            return -1;
    }
    std::vector<std::vector<std::string>> members;
    if (!kx2platform::ListSetupClassChildren(setupClass, &members)) return -1;
    int32_t found = -1;
    const size_t length = std::strlen(instanceId);
    for (size_t i = 0; i < members.size(); ++i) {
        for (const auto& child : members[i]) {
            if (child.size() == length && strcasecmp(child.c_str(), instanceId) == 0) {
                found = int32_t(i);
            }
        }
    }
    return found;
}

namespace DeviceClass {
// A value outside the listed kinds falls back to the first 1394 camera class.
const char* ForKind(HALDeviceKind kind) {
    switch (kind) {
        case HALDeviceKind::Ieee1394CameraA:
            return kIeee1394CameraA;
        case HALDeviceKind::Ieee1394Imaging:
            return kIeee1394Imaging;
        case HALDeviceKind::Ieee1394CameraB:
            return kIeee1394CameraB;
        case HALDeviceKind::Ieee1394Bus:
            return kIeee1394Bus;
        case HALDeviceKind::UsbCamera:
            return kUsbCamera;
        case HALDeviceKind::UsbNode:
            return kUsbNode;
    }
    return kIeee1394CameraA;
}
}  // namespace DeviceClass

}  // namespace Korvex2

// The 1394/USB face of the virtual camera over the driver stand-in.
#include "vcam/DriverFace.h"

#include <chrono>
#include <cstdio>

#include "library/foundation/CameraConstants.h"
#include "platform/ByteOrder.h"
#include "platform/Settings.h"

namespace kx2vcam {

namespace {
namespace WinError = kx2platform::WinError;
using kx2platform::LoadBe32;
using kx2platform::LoadLe16;
using kx2platform::LoadLe32;
using kx2platform::LoadLe64;
using kx2platform::StoreBe32;
using kx2platform::StoreLe16;
using kx2platform::StoreLe32;

// The requests the camera's driver answers.
constexpr uint32_t kAsyncRead = 0x222008;
constexpr uint32_t kAsyncWrite = 0x22200C;
constexpr uint32_t kGetCycleTime = 0x222038;
constexpr uint32_t kGetHostInfo = 0x22204C;
constexpr uint32_t kGetMaxSpeed = 0x222058;
constexpr uint32_t kSetSpeed = 0x22205C;
constexpr uint32_t kGetConfigInfo = 0x222060;
constexpr uint32_t kBusReset = 0x222064;
constexpr uint32_t kGetGeneration = 0x222068;
constexpr uint32_t kGetNodeAddress = 0x222130;
constexpr uint32_t kReadPhy = 0x222138;
constexpr uint32_t kGetBusIds = 0x22213C;
constexpr uint32_t kNodePrecheck = 0x222170;
constexpr uint32_t kNodeCameraTest = 0x222174;

// Interface classes by driver kind, the controllers' setup classes, the device events.
const char* const kClassOfKind[6] = {
    "{001E7512-235D-447C-B75C-764DCA5ECB35}", "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}",
    "{EB7ADA4F-BBB0-4159-AD93-85712CC6F61D}", "{B5EF701F-7947-4D07-8CAD-C84A57A998FB}",
    "{03BD78D8-1F03-4336-A589-D7E6DFF0A3A8}", "{BA067D62-24C2-4FFA-95FA-7F800BB39EBF}"};
// Setup classes for the device-tree entry that Create makes for the device kinds, picked by IsUsb.
constexpr const char* k1394HostSetup = "{6BDD1FC1-810F-11D0-BEC7-08002BE2092F}";
constexpr const char* kUsbHostSetup = "{36FC9E60-C465-11CF-8056-444553540000}";
// Events that OnPresence sends on the bus kinds; SendBusError uses the last one.
constexpr const char* kNodeArrivalEvent = "{54F8CD88-218A-492D-95A5-A9851D529F4D}";
constexpr const char* kNodeRemovalEvent = "{3B32947F-3838-4466-89D5-F7BF5A0DDA53}";
constexpr const char* kBusErrorEvent = "{1790EA81-779F-49A3-880E-4E4C45779109}";

// Default speed flags that kGetMaxSpeed reports when options.maxSpeedFlag is 0.
constexpr uint32_t kSpeedS400 = 4;
constexpr uint32_t kSpeedUsb = 0x1000;
// Bus number in the upper 10 bits of a node address: NodeAddress(2) gives 0x3FF << 6 | 2 = 0xFFC2.
constexpr uint16_t kLocalBus = 0x3FF;
constexpr uint32_t kRomBase = 0xF0000400;
constexpr uint32_t kRootDirectory = 0xF0000414;
// RomReader::Block marks longer blocks as not sane, and kGetConfigInfo then answers kGenFailure.
constexpr uint32_t kMaxDirectoryLength = 64;  // quadlets the driver accepts in a directory
constexpr uint32_t kMaxLeafLength = 256;      // and in a leaf
// Offset of the data in an async request; the fields before it are the request header.
constexpr uint32_t kAsyncData = 36;
constexpr uint32_t kConfigInfoBytes = 88;
constexpr uint32_t kHostInfoBytes = 1072;
// Offset of the self-ID area within a host-info reply.
constexpr uint32_t kHostArea = 24;
constexpr uint32_t kPhyGapCount = 0x3F;
constexpr uint32_t kPhyPorts = 3;
constexpr uint32_t kPhyPortConnected = 0x80;

uint32_t ErrorOf(Access access) {
    switch (access) {
        case Access::Ok:
            return WinError::kSuccess;
        case Access::Refused:
            return WinError::kGenFailure;
        case Access::Dropped:
            return WinError::kSemTimeout;
        case Access::CrcError:
            return WinError::kCrc;
    }
    // Reached only for a value outside the enumerators.
    return WinError::kGenFailure;
}

// An access the camera dropped because it restarted or left meanwhile fails as one to a
// departed device does.
uint32_t ErrorOf(CameraModel& camera, Access access) {
    // A drop while the camera is restarting or absent reads as a departed device, as CameraAt's
    // null does; an injected drop on an answering camera stays a time-out.
    if (access == Access::Dropped && !camera.IsAnswering()) return WinError::kFileNotFound;
    return ErrorOf(access);
}

// The node number is the low 6 bits of a node address.
uint16_t NodeNumber(uint16_t nodeAddress) { return nodeAddress & 0x3F; }
uint16_t NodeAddress(uint16_t node) { return uint16_t(kLocalBus << 6 | (node & 0x3F)); }

// The driver's walk of its camera's configuration ROM, as bus reads.
class RomReader {
  public:
    explicit RomReader(CameraModel& camera) : camera_(camera) {}
    Access Bytes(uint32_t address, uint32_t length, std::vector<uint8_t>* out) {
        // Zero-filled to the requested length first, so the buffer has that size even when the
        // read fails.
        out->assign(length, 0);
        return camera_.Read(CameraModel::kRegisterSpace, address, out->data(), length);
    }
    Access Quadlet(uint32_t address, uint32_t* value) {
        return camera_.ReadQuadlet(CameraModel::kRegisterSpace, address, value);
    }
    // A directory or leaf: header and body as bytes; false when its length is not sane.
    Access Block(uint32_t address, uint32_t maxLength, std::vector<uint8_t>* out, bool* sane) {
        uint32_t header = 0;
        Access a = Quadlet(address, &header);
        if (a != Access::Ok) return a;
        // The header's upper 16 bits give the block length in quadlets.
        uint32_t length = header >> 16;
        *sane = length <= maxLength;
        // An oversized block returns Ok with sane false and leaves `out` untouched; callers must
        // check both.
        if (!*sane) return Access::Ok;
        // Header and body come back in one read, so out[0..3] is the header itself.
        return Bytes(address, 4 * (1 + length), out);
    }
    // The target of the first entry with `key` in a directory given as bytes at `address`.
    static bool Find(const std::vector<uint8_t>& directory, uint32_t address, uint8_t key,
                     uint32_t* target) {
        // Starts at byte 4 to skip the header; the target is computed as ConfigRom's Pointer
        // writes it, so the root's entry at byte 12 holding 3 gives 0xF0000414 + 12 + 12 =
        // 0xF000042C.
        for (size_t at = 4; at + 4 <= directory.size(); at += 4) {
            uint32_t entry = LoadBe32(&directory[at]);
            if (entry >> 24 == key) {
                *target = address + uint32_t(at) + 4 * (entry & 0xFFFFFF);
                return true;
            }
        }
        return false;
    }

  private:
    CameraModel& camera_;
};
}  // namespace

std::unique_ptr<DriverFace> DriverFace::Create(std::vector<std::shared_ptr<CameraModel>> cameras,
                                               const DriverFaceOptions& options,
                                               std::string* error) {
    // Kinds 0 to 5; only kinds 3 and 5 may serve more than one camera, up to 62, and every kind
    // needs at least one.
    if (options.kind < 0 || options.kind > 5 || cameras.empty() ||
        ((options.kind != 3 && options.kind != 5) && cameras.size() != 1) || cameras.size() > 62) {
        if (error != nullptr) *error = "a device kind serves one camera; a bus kind 1 to 62";
        return nullptr;
    }
    std::unique_ptr<DriverFace> face(new DriverFace());
    face->cameras_ = std::move(cameras);
    face->options_ = options;
    if (face->options_.deviceRoot.empty()) {
        // An empty device root is taken from the settings.
        face->options_.deviceRoot = kx2platform::Settings::Instance().DeviceRoot();
    }
    face->speedFlag_ =
        options.maxSpeedFlag != 0 ? options.maxSpeedFlag : (face->IsUsb() ? kSpeedUsb : kSpeedS400);
    // Default names and the instance id are all derived from the first camera's serial.
    const uint32_t serial = face->cameras_[0]->SerialNumber();
    char text[160];
    const uint16_t usbVid = kx2shared::kMakerUsbVendorIds[0];
    switch (options.kind) {
        case 3:
            std::snprintf(text, sizeof(text), "1394bus#%08x", serial);
            break;
        case 4:
            std::snprintf(text, sizeof(text), "usb#vid_%04x&pid_0001#%08x", usbVid, serial);
            break;
        case 5:
            std::snprintf(text, sizeof(text), "usb#vid_%04x&pid_0002#bus%08x", usbVid, serial);
            break;
        default:
            std::snprintf(text, sizeof(text), "1394#cam%d#%08x", options.kind, serial);
            break;
    }
    // A name given in the options replaces the generated one; the instance id is always generated.
    face->name_ = options.name.empty() ? text : options.name;
    if (face->IsUsb()) {
        std::snprintf(text, sizeof(text), "USB\\VID_%04X&PID_000%d\\%08X", usbVid,
                      options.kind == 4 ? 1 : 2, serial);
    } else {
        std::snprintf(text, sizeof(text), "1394\\%06X&CAM%d\\%06X%02X%08X",
                      kx2shared::kMakerVendorId, options.kind, kx2shared::kMakerVendorId, 0,
                      serial);
    }
    face->instanceId_ = text;
    // The device-tree entry is made only for the kinds IsNodeKind rejects.
    if (!face->IsNodeKind()) {
        face->tree_ = kx2platform::DeviceTreeEntry::Create(
            face->options_.deviceRoot, face->IsUsb() ? kUsbHostSetup : k1394HostSetup,
            options.controller, face->name_, face->instanceId_);
    }
    // A device kind whose camera is absent starts with no server; OnPresence calls Serve when the
    // camera arrives.
    if (face->cameras_[0]->IsPresent() || face->IsNodeKind()) {
        if (!face->Serve(error)) return nullptr;
    }
    // The guard is shared with every listener and outlives the face; the destructor clears `face`
    // under the guard's mutex, so a listener either completes before that or finds null.
    face->guard_->face = face.get();
    for (size_t i = 0; i < face->cameras_.size(); ++i) {
        std::shared_ptr<ListenerGuard> guard = face->guard_;
        // Listener ids are stored in camera order, so listeners_[i] belongs to cameras_[i]; `i`
        // tells OnPresence which node changed.
        face->listeners_.push_back(face->cameras_[i]->AddPresenceListener([guard, i](bool present) {
            std::lock_guard<std::mutex> lock(guard->mutex);
            if (guard->face != nullptr) guard->face->OnPresence(i, present);
        }));
    }
    return face;
}

DriverFace::~DriverFace() {
    for (size_t i = 0; i < listeners_.size(); ++i) {
        cameras_[i]->RemovePresenceListener(listeners_[i]);
    }
    {
        // Taking the guard's lock waits for any listener call already running before the face
        // goes.
        std::lock_guard<std::mutex> lock(guard_->mutex);
        guard_->face = nullptr;
    }
    std::lock_guard<std::mutex> lock(serverMutex_);
    // The server is dropped before the device-tree entry.
    server_.reset();
    tree_.reset();
}

bool DriverFace::Serve(std::string* error) {
    std::lock_guard<std::mutex> lock(serverMutex_);
    // Idempotent: a face that already serves keeps its server.
    if (server_) return true;
    server_ = kx2platform::DriverDeviceServer::Create(
        options_.deviceRoot, kClassOfKind[options_.kind], name_, instanceId_,
        [this](const kx2platform::DriverRequest& request, kx2platform::DriverReply* reply) {
            return Handle(request, reply);
        },
        error);
    if (server_) {
        std::lock_guard<std::mutex> state(stateMutex_);
        // A cancel hook set by SetPendingHandler before this server existed, such as before a
        // rejoin, is applied to each new server.
        if (pendingCancel_) server_->SetCancelHook(pendingCancel_);
    }
    return server_ != nullptr;
}

void DriverFace::OnPresence(size_t node, bool present) {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Every presence change counts as a bus reset for the generation that kGetGeneration
        // reports.
        ++generation_;
    }
    if (!IsNodeKind()) {
        // The camera is the device: leaving the bus removes its device interface.
        if (present) {
            // The error is discarded; a failed Serve leaves the face without a server until the
            // next arrival.
            Serve(nullptr);
        } else {
            std::lock_guard<std::mutex> lock(serverMutex_);
            server_.reset();
        }
        return;
    }
    (void)node;
    std::lock_guard<std::mutex> lock(serverMutex_);
    // Bus kinds keep serving and only announce the node's arrival or removal.
    if (server_) server_->SendEvent(present ? kNodeArrivalEvent : kNodeRemovalEvent, "");
}

uint32_t DriverFace::Generation() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return generation_;
}

void DriverFace::SetGeneration(uint32_t generation) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    generation_ = generation;
}

void DriverFace::SendBusError(uint32_t code) {
    char text[64];
    std::snprintf(text, sizeof(text), "%x,0,0,0,0,0,bus", code);
    std::lock_guard<std::mutex> lock(serverMutex_);
    if (server_) server_->SendEvent(kBusErrorEvent, text);
}

size_t DriverFace::EventConnectionCount() {
    std::lock_guard<std::mutex> lock(serverMutex_);
    return server_ ? server_->EventConnectionCount() : 0;
}

std::string DriverFace::Path() {
    std::lock_guard<std::mutex> lock(serverMutex_);
    return server_ ? server_->Path() : std::string();
}

void DriverFace::SetRequestHook(RequestHook hook) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Handle consults this hook before any built-in answer.
    hook_ = std::move(hook);
}

void DriverFace::SetPendingHandler(PendingHandler handler,
                                   kx2platform::DriverDeviceServer::CancelHook cancel) {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        pendingHandler_ = std::move(handler);
        // Kept so that Serve can apply the hook to servers made later.
        pendingCancel_ = cancel;
    }
    std::lock_guard<std::mutex> lock(serverMutex_);
    if (server_) server_->SetCancelHook(std::move(cancel));
}

void DriverFace::Complete(uint64_t connection, uint64_t tag,
                          const kx2platform::DriverReply& reply) {
    std::lock_guard<std::mutex> lock(serverMutex_);
    if (server_) server_->Complete(connection, tag, reply);
}

std::shared_ptr<CameraModel> DriverFace::CameraAt(uint16_t nodeAddress) {
    // A camera that has reset is gone for its driver, though the bus has not seen it leave.
    size_t index = IsNodeKind() ? NodeNumber(nodeAddress) : 0;
    // Checks IsAnswering rather than IsPresent, so a camera that has reset but not yet left is
    // already treated as gone.
    if (index >= cameras_.size() || !cameras_[index]->IsAnswering()) return nullptr;
    return cameras_[index];
}

bool DriverFace::Handle(const kx2platform::DriverRequest& request,
                        kx2platform::DriverReply* reply) {
    RequestHook hook;
    PendingHandler pendingHandler;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Copied under the lock so the hooks run with stateMutex_ released and may call back into
        // the face.
        hook = hook_;
        pendingHandler = pendingHandler_;
    }
    if (hook && hook(request, reply)) return true;
    bool pending = false;
    // A handler that claims a request makes Handle return false when it marked the request
    // pending, and true otherwise.
    if (pendingHandler && pendingHandler(request, reply, &pending)) return !pending;

    const std::vector<uint8_t>& in = request.input;
    std::vector<uint8_t>& out = reply->output;
    reply->error = WinError::kSuccess;
    // Error replies carry no output bytes.
    auto refuse = [reply](uint32_t error) {
        reply->error = error;
        reply->output.clear();
        return true;
    };
    const uint32_t nodes = uint32_t(cameras_.size());

    switch (request.code) {
        case kAsyncRead:
        case kAsyncWrite: {
            // Layout: node at byte 8, space at 12, address at 16, length at 20, flags at 28 (bit 3
            // = broadcast), data from byte 36.
            if (in.size() < kAsyncData + 4) return refuse(WinError::kInvalidParameter);
            const uint16_t node = LoadLe16(&in[8]);
            const uint16_t space = LoadLe16(&in[12]);
            const uint32_t address = LoadLe32(&in[16]);
            const uint32_t length = LoadLe32(&in[20]);
            const bool broadcast = (LoadLe32(&in[28]) & 8) != 0;
            // The input must hold `length` data bytes for reads too, since the reply reuses it as
            // the buffer: an 8-byte read needs a 44-byte input.
            if (length % 4 != 0 || in.size() < kAsyncData + size_t(length)) {
                return refuse(WinError::kInvalidParameter);
            }
            // The reply echoes the request; a read's data is written in place at kAsyncData.
            out = in;
            // The 1394 host reads the generation once more after an answered access; the
            // camera's own bus resets wait for that (a failed access ends at once).
            const bool hostChecks = !IsUsb() && options_.generationRequest;
            auto access = [&](CameraModel& camera, uint8_t* data) {
                // A failed access closes its transaction here; an answered one stays open until
                // the host's generation read.
                if (hostChecks) camera.OpenHostTransaction();
                Access a = request.code == kAsyncRead
                               ? camera.Read(space, address, data, length)
                               : camera.Write(space, address, &in[kAsyncData], length);
                if (hostChecks && a != Access::Ok) camera.CloseHostTransaction();
                return a;
            };
            // Broadcast writes go to every answering camera, their outcomes are ignored and the
            // request always succeeds; a broadcast flag on a read or on a device kind is not
            // treated as broadcast.
            if (request.code == kAsyncWrite && broadcast && IsNodeKind()) {
                for (auto& camera : cameras_) {
                    if (camera->IsAnswering()) access(*camera, nullptr);
                }
                return true;
            }
            auto camera = CameraAt(node);
            if (!camera) return refuse(WinError::kFileNotFound);
            Access a = access(*camera, &out[kAsyncData]);
            if (a != Access::Ok) return refuse(ErrorOf(*camera, a));
            return true;
        }
        case kGetConfigInfo: {
            if (in.size() < kConfigInfoBytes) return refuse(WinError::kInvalidParameter);
            // The node address is at byte 24 of the config-info request.
            auto camera = CameraAt(LoadLe16(&in[24]));
            if (!camera) return refuse(WinError::kFileNotFound);
            RomReader rom(*camera);
            std::vector<uint8_t> first, root, unit, dependent, vendor, model;
            bool sane = true;
            uint32_t unitAt = 0, dependentAt = 0, vendorAt = 0, modelAt = 0;
            // 24 bytes from the ROM base: the bus-information header, its four quadlets and the
            // root directory's header.
            Access a = rom.Bytes(kRomBase, 24, &first);
            if (a == Access::Ok) a = rom.Block(kRootDirectory, kMaxDirectoryLength, &root, &sane);
            // The keys searched (0xD1, 0xD4, 0x81, 0x82) are the ones ConfigRom writes; a missing
            // key makes the ROM not sane.
            if (a == Access::Ok && sane && RomReader::Find(root, kRootDirectory, 0xD1, &unitAt)) {
                a = rom.Block(unitAt, kMaxDirectoryLength, &unit, &sane);
            } else {
                sane = false;
            }
            if (a == Access::Ok && sane && RomReader::Find(unit, unitAt, 0xD4, &dependentAt)) {
                a = rom.Block(dependentAt, kMaxDirectoryLength, &dependent, &sane);
            } else {
                sane = false;
            }
            if (a == Access::Ok && sane &&
                RomReader::Find(dependent, dependentAt, 0x81, &vendorAt) &&
                RomReader::Find(dependent, dependentAt, 0x82, &modelAt)) {
                a = rom.Block(vendorAt, kMaxLeafLength, &vendor, &sane);
                if (a == Access::Ok && sane) a = rom.Block(modelAt, kMaxLeafLength, &model, &sane);
            } else {
                sane = false;
            }
            // A failed read is reported before a missing key or an oversized block.
            if (a != Access::Ok) return refuse(ErrorOf(*camera, a));
            if (!sane) return refuse(WinError::kGenFailure);
            // The reply is the first 88 bytes of the request with the byte sizes of the root,
            // dependent, vendor and model blocks, headers included.
            out.assign(in.begin(), in.begin() + kConfigInfoBytes);
            StoreLe32(&out[8], uint32_t(root.size()));
            StoreLe32(&out[36], uint32_t(dependent.size()));
            StoreLe32(&out[60], uint32_t(vendor.size()));
            StoreLe32(&out[72], uint32_t(model.size()));
            // The blocks themselves are appended only when the request's first 8 bytes are
            // nonzero; the unit directory is read to follow it but never returned.
            if (LoadLe64(&in[0]) != 0) {
                for (const auto* part : {&first, &root, &dependent, &vendor, &model}) {
                    out.insert(out.end(), part->begin(), part->end());
                }
            }
            return true;
        }
        case kGetGeneration: {
            if (!options_.generationRequest) return refuse(WinError::kInvalidFunction);
            out.assign(4, 0);
            StoreLe32(&out[0], Generation());
            // This read ends the host's side of every open access, letting a restart waiting in
            // AwaitHostTransaction take the camera off the bus.
            for (auto& camera : cameras_) camera->CloseHostTransaction();
            return true;
        }
        case kGetNodeAddress: {
            if (!IsNodeKind()) return refuse(WinError::kInvalidFunction);
            if (in.size() < 8) return refuse(WinError::kInvalidParameter);
            // Index counts present cameras only: with node 0 absent and 1 and 2 present, index 1
            // gives node 2, address 0xFFC2; a restarting camera is still present and listed.
            uint32_t index = LoadLe16(&in[4]) & 0x3F;
            for (uint32_t n = 0; n < nodes; ++n) {
                if (!cameras_[n]->IsPresent()) continue;
                if (index-- == 0) {
                    out = in;
                    StoreLe16(&out[4], NodeAddress(uint16_t(n)));
                    return true;
                }
            }
            return refuse(WinError::kNoMoreItems);
        }
        case kGetBusIds: {
            out.assign(12, 0);
            StoreLe32(&out[0], options_.busWord1);
            StoreLe32(&out[4], options_.busWord2);
            StoreLe32(&out[8], options_.busWord3);
            return true;
        }
        case kReadPhy: {
            if (IsUsb()) return refuse(WinError::kInvalidFunction);
            if (in.size() < 20) return refuse(WinError::kInvalidParameter);
            const uint32_t reg = LoadLe32(&in[0]), page = LoadLe32(&in[4]), port = LoadLe32(&in[8]);
            const uint16_t node = NodeNumber(LoadLe16(&in[16]));
            // Node numbers: the cameras, then the host as the last node (the root).
            const uint32_t onBus = IsNodeKind() ? nodes + 1 : 2;
            if (node >= onBus) return refuse(WinError::kSemTimeout);
            const uint32_t vendor =
                options_.phyVendorId != 0 ? options_.phyVendorId : kx2shared::kMakerVendorId;
            uint32_t value = 0;
            // Register 0 carries the node number shifted by 2; register 12 reports ports 0 to 2
            // connected; page 1 registers 10 to 12 give the vendor id from high byte to low.
            if (page == 0 && reg == 0) value = uint32_t(node) << 2;
            if (page == 0 && reg == 1) value = kPhyGapCount;
            if (page == 0 && reg == 2) value = kPhyPorts;
            if (page == 0 && reg == 12 && port < kPhyPorts) value = kPhyPortConnected;
            if (page == 1 && reg >= 10 && reg <= 12) value = (vendor >> (8 * (12 - reg))) & 0xFF;
            out = in;
            StoreLe32(&out[12], value);
            return true;
        }
        case kGetHostInfo: {
            if (IsUsb()) return refuse(WinError::kInvalidFunction);
            if (in.size() < kHostInfoBytes) return refuse(WinError::kInvalidParameter);
            // Same node count as kReadPhy: the cameras plus the host.
            const uint32_t count = IsNodeKind() ? nodes + 1 : 2;
            out = in;
            StoreLe32(&out[0], 0);
            // The self-ID area is big-endian: a length word of 2 + count, the generation, count in
            // both halves, then one self-ID per node.
            StoreBe32(&out[kHostArea], (2 + count) << 16);
            StoreBe32(&out[kHostArea + 4], Generation());
            StoreBe32(&out[kHostArea + 8], count << 16 | count);
            for (uint32_t n = 0; n < count; ++n) {
                // Self-ID packet 0: phy id, link active, gap count, S400, contender off.
                uint32_t selfId = 0x80000000u | n << 24 | 0x00400000 | kPhyGapCount << 16 | 2 << 14;
                StoreBe32(&out[kHostArea + 12 + 4 * n], selfId);
            }
            return true;
        }
        case kNodePrecheck: {
            if (!options_.nodeTests) return refuse(WinError::kInvalidFunction);
            // The precheck always succeeds with four zero bytes.
            out.assign(4, 0);
            return true;
        }
        case kNodeCameraTest: {
            if (!options_.nodeTests) return refuse(WinError::kInvalidFunction);
            if (in.size() < 8) return refuse(WinError::kInvalidParameter);
            out = in;
            // 1 when the addressed camera answers, 0 otherwise.
            StoreLe32(&out[4], CameraAt(LoadLe16(&in[0])) ? 1 : 0);
            return true;
        }
        case kGetMaxSpeed: {
            if (in.size() < 268) return refuse(WinError::kInvalidParameter);
            out = in;
            // speedFlag_ is read under stateMutex_.
            std::lock_guard<std::mutex> lock(stateMutex_);
            StoreLe32(&out[264], speedFlag_);
            return true;
        }
        case kSetSpeed: {
            // Accepted after the length check without changing speedFlag_, so kGetMaxSpeed keeps
            // reporting the same flag.
            if (in.size() < 4) return refuse(WinError::kInvalidParameter);
            return true;
        }
        case kBusReset: {
            std::lock_guard<std::mutex> lock(stateMutex_);
            // A host-requested reset only advances the generation; the cameras are not touched.
            ++generation_;
            return true;
        }
        case kGetCycleTime: {
            using namespace std::chrono;
            auto us = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
            // Seconds modulo 128 in bits 25 to 31, 125-microsecond cycles in bits 12 to 24, offset
            // 0: 3,000,250 microseconds gives 3 << 25 | 2 << 12 = 0x06002000.
            uint32_t seconds = uint32_t(us / 1000000) & 0x7F;
            uint32_t cycle = uint32_t((us % 1000000) / 125);
            out.assign(4, 0);
            StoreLe32(&out[0], seconds << 25 | cycle << 12);
            return true;
        }
        default:
            return refuse(WinError::kInvalidFunction);
    }
}

}  // namespace kx2vcam

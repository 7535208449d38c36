// The notification threads of the 1394/USB hardware layer: one per bus kind, turning device
// sockets that appear or vanish (inotify on the class folders), devices whose process went away
// (their event connection hangs up) and device events into HALBusEventCallback calls.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library/foundation/CamDrv.h"
#include "library/foundation/Hal1394Usb.h"
#include "platform/DriverIo.h"
#include "platform/Settings.h"

namespace Korvex2 {

namespace {
// Caps the number of entries in devices_, counting entries with or without a connection. Attach
// still records a device past this cap but opens no connection for it, so that device only
// produces inotify arrivals and removals.
constexpr size_t kMaxWatchedDevices = 256;  // event connections of one thread at most
// The %255s in DeviceEventReport leaves one byte of this buffer for the terminator.
constexpr size_t kBusErrorTextSize = 256;

// Starting lasts until SetUp returns, Failed means SetUp failed, Running covers Run, and Ended is
// set after the Watcher is destroyed. Stop and Finish wait on these phases under mutex.
enum class Phase { Starting, Running, Failed, Ended };

// What the thread and its owner share; the thread holds it too, so an owner that gives up
// waiting never leaves the thread without it.
struct EventThreadState {
    InterfaceType type = InterfaceType::Ieee1394;
    HALBusEventCallback callback = nullptr;
    void* context = nullptr;
    // Finish writes this eventfd to wake the poll in Run. The destructor closes it once both the
    // owner and the thread have dropped the state.
    int wakeFd = -1;

    std::mutex mutex;  // guards phase and stopping
    std::condition_variable changed;
    Phase phase = Phase::Starting;
    // Once true, Report drops every event and Run leaves at its next loop check.
    bool stopping = false;

    ~EventThreadState() {
        if (wakeFd >= 0) close(wakeFd);
    }
    void SetPhase(Phase p) {
        std::lock_guard<std::mutex> lock(mutex);
        phase = p;
        changed.notify_all();
    }
    bool Stopping() {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }
};

// Creates each prefix that ends before a '/', then the whole path, accepting ones that already
// exist. For "/run/kx/usb" it makes "/run", then "/run/kx", then "/run/kx/usb". It returns false
// at the first other mkdir error; SetUp ignores the result.
bool MakeFolders(const std::string& folder) {
    size_t at = 0;
    while (at != std::string::npos) {
        at = folder.find('/', at + 1);
        std::string partial = folder.substr(0, at);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Accepts any name except an empty one, one starting with a dot, or one ending in ".instance". For
// example, "cam0" passes, while ".tmp" and "cam0.instance" do not.
bool IsDeviceName(const std::string& name) {
    const std::string side = ".instance";
    if (name.empty() || name[0] == '.') return false;
    return !(name.size() >= side.size() &&
             name.compare(name.size() - side.size(), side.size(), side) == 0);
}

// The watch of one bus kind; runs entirely on the notification thread.
class Watcher {
  public:
    explicit Watcher(std::shared_ptr<EventThreadState> state) : state_(std::move(state)) {}
    ~Watcher() {
        if (inotifyFd_ >= 0) close(inotifyFd_);
    }

    // Only an inotify_init1 failure fails the setup; a folder whose watch or listing fails is
    // simply skipped. Devices already present are attached without any report. handleClass_ picks
    // the one class whose connections count against the per-bus-kind limit.
    bool SetUp() {
        inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotifyFd_ < 0) return false;
        const bool is1394 = state_->type == InterfaceType::Ieee1394;
        std::vector<const char*> classes;
        if (is1394) {
            classes = {DeviceClass::kIeee1394Imaging, DeviceClass::kIeee1394CameraB,
                       DeviceClass::kIeee1394CameraA, DeviceClass::kIeee1394HostSetup,
                       DeviceClass::kIeee1394Other,   DeviceClass::kIeee1394Bus};
            handleClass_ = DeviceClass::kIeee1394Bus;
            handleLimit_ = HalLimits::k1394EventDevices;
        } else {
            classes = {DeviceClass::kUsbCamera, DeviceClass::kUsbNode};
            handleClass_ = DeviceClass::kUsbNode;
            handleLimit_ = HalLimits::kUsbEventDevices;
        }
        for (const char* cls : classes) {
            const std::string folder = kx2platform::DeviceClassFolder(cls);
            MakeFolders(folder);
            // The watch is added before the listing. A socket that appears in between is attached
            // by the listing, and its IN_CREATE is then skipped as a duplicate.
            int wd = inotify_add_watch(inotifyFd_, folder.c_str(),
                                       IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM);
            if (wd >= 0) watches_[wd] = cls;
            std::vector<kx2platform::DeviceInterfaceEntry> members;
            if (!kx2platform::ListDeviceInterfaces(cls, &members)) continue;
            for (const auto& member : members) {
                if (!CamDrvPathAllowed(member.path.c_str())) continue;
                Attach(cls, member.path);
            }
        }
        return true;
    }

    // The poll set is rebuilt on every pass because devices_ changes. fds[0] is the wake fd,
    // fds[1] the inotify fd, and from 2 on come device connections, with paths[i - 2] naming
    // fds[i]. Any poll error other than EINTR ends Run.
    void Run() {
        while (!state_->Stopping()) {
            std::vector<pollfd> fds{{state_->wakeFd, POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
            std::vector<std::string> paths;
            for (auto& [path, device] : devices_) {
                if (device.connection) {
                    fds.push_back({device.connection->Fd(), POLLIN, 0});
                    paths.push_back(path);
                }
            }
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Any readiness on the wake fd ends Run at once, before other ready descriptors are
            // handled.
            if (fds[0].revents != 0) return;
            if (fds[1].revents != 0) ReadInotify();
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents != 0) ReadDeviceEvents(paths[i - 2]);
            }
        }
    }

  private:
    struct Device {
        std::string cls;
        CamDrvHandle connection;  // event connection; null when none could be made
    };

    // Stopping is checked on each call, so no callback starts after Finish sets it. A callback
    // that is already running is not interrupted.
    void Report(BusEventType event, uint32_t w1, uint32_t w2, uint32_t w3) {
        if (state_->Stopping()) return;
        state_->callback(event, state_->context, state_->type, w1, w2, w3);
    }

    // Tracks a present device and keeps an event connection to it: its events, and its hang-up
    // when its process goes away without removing its socket.
    void Attach(const std::string& cls, const std::string& path) {
        Device device;
        device.cls = cls;
        // Only connected devices of handleClass_ are counted. With 64 connected 1394 bus devices,
        // a 65th is tracked without a connection; other classes are limited only by
        // kMaxWatchedDevices. A failed open or subscription also leaves the connection null.
        size_t handles = 0;
        for (auto& [p, d] : devices_) handles += (d.cls == handleClass_ && d.connection) ? 1 : 0;
        const bool withinLimit = cls != handleClass_ || handles < handleLimit_;
        if (withinLimit && devices_.size() < kMaxWatchedDevices) {
            device.connection = CamDrvOpen(path.c_str());
            if (device.connection &&
                device.connection->SubscribeEvents() != kx2platform::WinError::kSuccess) {
                device.connection.reset();
            }
        }
        devices_[path] = std::move(device);
    }

    void ReadInotify() {
        // The alignment makes the cast to inotify_event below valid.
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            // The fd is non-blocking, so this loop drains it until read returns 0 or -1.
            ssize_t n = read(inotifyFd_, buffer, sizeof(buffer));
            if (n <= 0) return;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // The offset moves past the header and the name before any check, so a skipped
                // record never stalls the loop. A record running past n, or one with no name, is
                // skipped.
                at += ssize_t(sizeof(inotify_event) + event->len);
                if (at > n || event->len == 0) continue;
                std::string name(event->name, strnlen(event->name, event->len));
                auto watch = watches_.find(event->wd);
                if (watch == watches_.end() || !IsDeviceName(name)) continue;
                const std::string path = kx2platform::DeviceClassFolder(watch->second) + "/" + name;
                // A creation reports BusReset then Arrival with zero words, since no bus ids are
                // read here. A path that is already tracked, or that CamDrvPathAllowed refuses,
                // reports nothing.
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                    if (devices_.count(path) != 0 || !CamDrvPathAllowed(path.c_str())) continue;
                    Attach(watch->second, path);
                    Report(BusEventType::BusReset, 0, 0, 0);
                    Report(BusEventType::Arrival, 0, 0, 0);
                } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    // A path that is not tracked reports nothing, for example a socket whose
                    // hang-up already erased it.
                    if (devices_.erase(path) == 0) continue;
                    Report(BusEventType::BusReset, 0, 0, 0);
                    Report(BusEventType::Removal, 0, 0, 0);
                }
            }
        }
    }

    // Reads events until none are left. A hang-up erases the entry, which closes its connection,
    // and returns at once because the iterator is now invalid. The later inotify deletion of the
    // same socket then finds nothing to erase.
    void ReadDeviceEvents(const std::string& path) {
        auto it = devices_.find(path);
        if (it == devices_.end() || !it->second.connection) return;
        for (;;) {
            std::string guid, text;
            auto read = it->second.connection->ReadEvent(&guid, &text);
            if (read == kx2platform::DriverHandle::EventRead::Nothing) return;
            if (read == kx2platform::DriverHandle::EventRead::HangUp) {
                devices_.erase(it);
                Report(BusEventType::BusReset, 0, 0, 0);
                Report(BusEventType::Removal, 0, 0, 0);
                return;
            }
            DeviceEventReport(path, guid, text);
        }
    }

    void DeviceEventReport(const std::string& path, const std::string& guid,
                           const std::string& text) {
        uint32_t w1 = 0, w2 = 0, w3 = 0;
        // Words 1 and 2 come from the device path. If the lookup fails they are reset to 0 and w3
        // is discarded.
        if (CamDrvGetBusIds(path.c_str(), nullptr, &w1, &w2, &w3) !=
            kx2platform::WinError::kSuccess) {
            w1 = w2 = 0;
        }
        // GUIDs other than these three are ignored.
        if (guid == DeviceEvent::kNodeArrival) {
            Report(BusEventType::BusReset, w1, w2, 0);
            Report(BusEventType::Arrival, w1, w2, 0);
        } else if (guid == DeviceEvent::kNodeRemoval) {
            Report(BusEventType::BusReset, w1, w2, 0);
            Report(BusEventType::Removal, w1, w2, 0);
        } else if (guid == DeviceEvent::kBusError) {
            unsigned code = 0, a = 0, b = 0, c = 0, d = 0, e = 0;
            char rest[kBusErrorTextSize] = {};
            // The text is read as comma-separated hex fields, and only the first, the error code,
            // becomes word3. If the text does not parse, the code stays 0.
            std::sscanf(text.c_str(), "%x,%x,%x,%x,%x,%x,%255s", &code, &a, &b, &c, &d, &e, rest);
            Report(BusEventType::BusError, w1, w2, code);
        }
    }

    std::shared_ptr<EventThreadState> state_;
    int inotifyFd_ = -1;
    // Maps each watch descriptor to its class, so ReadInotify can rebuild the folder path.
    std::map<int, const char*> watches_;
    // Keyed by full socket path, and this key also serves as the duplicate check.
    std::map<std::string, Device> devices_;
    const char* handleClass_ = nullptr;
    size_t handleLimit_ = 0;
};

// The inner scope destroys the Watcher, closing its inotify fd and connections, before Ended is
// published. On setup failure, Failed is published first and the Watcher is destroyed on return.
void ThreadMain(std::shared_ptr<EventThreadState> state) {
    {
        Watcher watcher(state);
        if (!watcher.SetUp()) {
            state->SetPhase(Phase::Failed);
            return;
        }
        state->SetPhase(Phase::Running);
        watcher.Run();
    }
    state->SetPhase(Phase::Ended);
}
}  // namespace

class HALBusEventThread {
  public:
    HALBusEventThread(InterfaceType type, HALBusEventCallback callback, void* context)
        : state_(std::make_shared<EventThreadState>()) {
        state_->type = type;
        state_->callback = callback;
        state_->context = context;
        state_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // The thread holds its own copy of state_, so the state outlives a detached thread.
        thread_ = std::thread(ThreadMain, state_);
    }

    ~HALBusEventThread() { Finish(); }

    // 1 when the thread never set up its watch; otherwise ends it (bounded) and returns 0.
    HALResult Stop() {
        // Waits up to kStopJoinMs for the setup outcome. If the phase is Failed or still Starting,
        // the thread is kept for the destructor to end. Otherwise Finish runs, and a later
        // destructor call finds the thread no longer joinable.
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->changed.wait_for(lock, std::chrono::milliseconds(HalLimits::kStopJoinMs),
                                 [this] { return state_->phase != Phase::Starting; });
        if (state_->phase == Phase::Failed || state_->phase == Phase::Starting) {
            return HalCode::kFailed;
        }
        lock.unlock();
        Finish();
        return HalStatus::kOk;
    }

  private:
    // Wakes the thread and waits for it for at most the stop bound; a thread that does not end
    // in time (a callback that blocks) is left to finish on its own with the shared state.
    void Finish() {
        // After a join or detach this returns at once, so Stop followed by the destructor ends the
        // thread only once.
        if (!thread_.joinable()) return;
        std::unique_lock<std::mutex> lock(state_->mutex);
        // stopping is set under the lock before the wake, so both Report and Run observe it. A
        // single eventfd write makes the poll return.
        state_->stopping = true;
        if (state_->wakeFd >= 0) {
            uint64_t one = 1;
            ssize_t ignored = write(state_->wakeFd, &one, sizeof(one));
            (void)ignored;
        }
        // Failed counts as ended because the thread returns right after setting it.
        bool ended = state_->changed.wait_for(
            lock, std::chrono::milliseconds(HalLimits::kStopJoinMs),
            [this] { return state_->phase == Phase::Ended || state_->phase == Phase::Failed; });
        lock.unlock();
        if (ended) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }

    std::shared_ptr<EventThreadState> state_;
    std::thread thread_;
};

// Defined here, where HALBusEventThread is complete, so header users can hold the pointer without
// its definition.
void HALBusEventThreadDeleter::operator()(HALBusEventThread* thread) const { delete thread; }

namespace {
HALResult StartThread(InterfaceType type, HALBusEventThreadPtr* thread,
                      HALBusEventCallback callback, void* context) {
    if (thread == nullptr || callback == nullptr) return HalStatus::kInvalidArgument;
    // reset deletes any thread already held in *thread, and that thread's destructor runs Finish
    // first.
    thread->reset(new HALBusEventThread(type, callback, context));
    return HalStatus::kOk;
}

HALResult StopThread(HALBusEventThreadPtr* thread) {
    // A null or empty pointer gives the same 1 as a thread that never set up.
    if (thread == nullptr || !*thread) return HalCode::kFailed;
    HALResult r = (*thread)->Stop();
    // The pointer is cleared only on success; on 1 it stays with the caller.
    if (r == HalStatus::kOk) thread->reset();
    return r;
}
}  // namespace

HALResult HAL_1394StartBusEventThread(HALBusEventThreadPtr* thread, HALBusEventCallback callback,
                                      void* context) {
    return StartThread(InterfaceType::Ieee1394, thread, callback, context);
}

HALResult HAL_UsbStartBusEventThread(HALBusEventThreadPtr* thread, HALBusEventCallback callback,
                                     void* context) {
    return StartThread(InterfaceType::Usb, thread, callback, context);
}

HALResult HAL_1394StopBusEventThread(HALBusEventThreadPtr* thread) { return StopThread(thread); }

HALResult HAL_UsbStopBusEventThread(HALBusEventThreadPtr* thread) { return StopThread(thread); }

}  // namespace Korvex2

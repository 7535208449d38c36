// The driver stand-in, client side: a device interface is a Unix SOCK_SEQPACKET socket at
// <DeviceRoot>/<interface-class GUID>/<name>; opening it connects, an I/O control is one request
// frame and one reply frame, asynchronous requests are replies that come later and can be
// cancelled. Also the class listings, instance ids, controller tree and driver file versions
// that stand in for the system's device database.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/DriverIoFrame.h"

namespace kx2platform {

// The Windows error codes the driver stand-in carries.
namespace WinError {
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kInvalidFunction = 1;  // the driver has no such request
constexpr uint32_t kFileNotFound = 2;     // the device is gone
constexpr uint32_t kCrc = 23;             // data CRC error on the bus
constexpr uint32_t kGenFailure = 31;      // the device did not do what was asked
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kSemTimeout = 121;  // no answer in time
constexpr uint32_t kNoMoreItems = 259;
constexpr uint32_t kOperationAborted = 995;  // a cancelled asynchronous request
constexpr uint32_t kIoPending = 997;
}  // namespace WinError

// Bound of a synchronous request. A healthy device answers at once, so tests never wait it out.
namespace DriverIoLimits {
constexpr int kRequestTimeoutMs = 5000;  // a synchronous request without reply fails with 121
}

struct DriverReply {
    uint32_t error = WinError::kSuccess;
    std::vector<uint8_t> output;
};

// One open device (the handle of CamDrvOpen). Safe to use from several threads: each request
// has its own tag and whoever waits reads the socket for everyone.
class DriverHandle {
  public:
    // Connects to the device interface at `path`; null with *error = 2 when no device answers
    // there (missing, or its process gone).
    static std::unique_ptr<DriverHandle> Open(const std::string& path, uint32_t* error);
    ~DriverHandle();
    DriverHandle(const DriverHandle&) = delete;
    DriverHandle& operator=(const DriverHandle&) = delete;

    // One synchronous request: at most outputCapacity bytes are copied into output and their
    // number into *returned (may be null). Returns the Windows error code of the reply; 121
    // when none comes within DriverIoLimits::kRequestTimeoutMs, 2 when the device hangs up.
    uint32_t Ioctl(uint32_t code, const void* input, uint32_t inputLength, void* output,
                   uint32_t outputCapacity, uint32_t* returned);

    // Asynchronous request: sends it and returns at once with its tag (error 0), or the send's
    // error. The reply is collected with Wait.
    uint32_t Submit(uint32_t code, const void* input, uint32_t inputLength, uint32_t outputCapacity,
                    uint64_t* tag);
    // Waits up to timeoutMs for the reply of `tag`; false on time-out. A hang-up completes
    // every outstanding request with error 2.
    bool Wait(uint64_t tag, int timeoutMs, DriverReply* reply);
    // Asks the device to cancel `tag`; its reply (995 when it was still pending) must still be
    // collected with Wait. Returns the send's error.
    uint32_t Cancel(uint64_t tag);

    // Makes this connection the device's event connection (no requests afterwards). The
    // notification thread then polls Fd() and calls ReadEvent.
    uint32_t SubscribeEvents();
    int Fd() const { return fd_; }
    enum class EventRead { Event, Nothing, HangUp };
    // Reads one waiting event without blocking.
    EventRead ReadEvent(std::string* eventGuid, std::string* text);

    const std::string& Path() const { return path_; }

  private:
    DriverHandle(int fd, std::string path);
    uint32_t Send(const DriverFrame& frame);
    // Reads frames until the reply of `tag` is in; called with lock held, releases it while
    // reading. False when the deadline passes first.
    bool AwaitReply(uint64_t tag, std::unique_lock<std::mutex>& lock, int timeoutMs);

    int fd_;
    std::string path_;
    std::mutex mutex_;  // guards nextTag_, replies_, abandoned_, reading_, hungUp_
    std::condition_variable replyArrived_;
    uint64_t nextTag_ = 1;
    std::map<uint64_t, DriverReply> replies_;
    std::set<uint64_t> abandoned_;  // timed-out requests whose late replies are dropped
    bool reading_ = false;
    bool hungUp_ = false;
};

// One member of a device-interface class.
struct DeviceInterfaceEntry {
    std::string name;        // the socket's file name
    std::string path;        // the device-interface path opened by DriverHandle::Open
    std::string instanceId;  // the device-instance identifier (side file <name>.instance)
};

// The folder of an interface class below DeviceRoot.
std::string DeviceClassFolder(const std::string& classGuid);
// Present members of a class, sorted by name (a socket nobody answers is not present). A missing
// class folder is an empty class. False when the folder exists but cannot be read.
bool ListDeviceInterfaces(const std::string& classGuid, std::vector<DeviceInterfaceEntry>* out);
// The members of a setup class (present or not) in order, each with the instance ids of its
// direct children in order: <DeviceRoot>/setup/<class>/<member>/<child> files, each holding
// one child's instance id. False when the class cannot be listed.
bool ListSetupClassChildren(const std::string& setupClassGuid,
                            std::vector<std::vector<std::string>>* members);
// The version "a.b.c.d" of a driver file from <DeviceRoot>/drivers/<file>.version; false when
// the file is missing or holds no version.
bool ReadDriverFileVersion(const std::string& fileName, std::string* version);

}  // namespace kx2platform

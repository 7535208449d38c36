// Client side of the driver stand-in: device connections, request/reply matching, and the
// folder listings that stand in for the system's device database.
#include "platform/DriverIo.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/DriverIoSocket.h"
#include "platform/Settings.h"

namespace kx2platform {

namespace {
constexpr int kReadSliceMs = 50;  // a reader gives others a turn this often
// Side files are read up to this many bytes; anything beyond is ignored rather than failing the
// read.
constexpr size_t kMaxSideFileBytes = 1023;

// Reads at most kMaxSideFileBytes of a side file and strips trailing newlines, carriage returns,
// spaces and tabs, so the newline the device side writes after the value is not part of it.
// Returns false only when the file cannot be opened, and *text is left untouched then.
bool ReadSmallFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string content(kMaxSideFileBytes, '\0');
    in.read(&content[0], std::streamsize(content.size()));
    // gcount gives the bytes actually read, so a 5-byte file shrinks the 1023-byte buffer to 5.
    content.resize(size_t(in.gcount()));
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r' ||
                                content.back() == ' ' || content.back() == '\t')) {
        content.pop_back();
    }
    *text = content;
    return true;
}

// Sorted names of a folder's entries that pass `keep`; false when the folder cannot be read
// (a missing folder is empty).
template <typename Keep>
bool ListFolder(const std::string& folder, std::vector<std::string>* names, Keep keep) {
    names->clear();
    DIR* dir = opendir(folder.c_str());
    // A missing folder lists as empty and succeeds. Any other failure to open it reports false.
    if (dir == nullptr) return errno == ENOENT;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // Skips ".", ".." and every other hidden entry, including the dot-prefixed temporary
        // socket a device binds before renaming it into place.
        if (name.empty() || name[0] == '.') continue;
        if (keep(folder + "/" + name, name)) names->push_back(name);
    }
    closedir(dir);
    // readdir returns entries in no set order, so sorting keeps listings stable.
    std::sort(names->begin(), names->end());
    return true;
}
}  // namespace

DriverHandle::DriverHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

DriverHandle::~DriverHandle() {
    if (fd_ >= 0) close(fd_);
}

std::unique_ptr<DriverHandle> DriverHandle::Open(const std::string& path, uint32_t* error) {
    int fd = ConnectDeviceSocket(path);
    if (fd < 0) {
        // Every connect failure is reported as 2, whatever its cause.
        if (error != nullptr) *error = WinError::kFileNotFound;
        return nullptr;
    }
    if (error != nullptr) *error = WinError::kSuccess;
    return std::unique_ptr<DriverHandle>(new DriverHandle(fd, path));
}

uint32_t DriverHandle::Send(const DriverFrame& frame) {
    std::vector<uint8_t> bytes = EncodeFrame(frame);
    // Frames over kMaxFrameBytes are refused with 87 before anything is sent, because the device's
    // receive buffer is that size.
    if (bytes.size() > kMaxFrameBytes) return WinError::kInvalidParameter;
    ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A short or failed send is taken to mean the device is gone.
    if (sent != ssize_t(bytes.size())) return WinError::kFileNotFound;
    return WinError::kSuccess;
}

// Only one thread reads the socket at a time (reading_). The others wait on replyArrived_ in
// slices of at most kReadSliceMs and then recheck. A reply for another tag is stored in replies_
// for its own waiter, so whichever thread reads it, the owner finds it on its next check.
bool DriverHandle::AwaitReply(uint64_t tag, std::unique_lock<std::mutex>& lock, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (replies_.count(tag) != 0) return true;
        if (hungUp_) {
            // After a hang-up, each waiter creates its own reply with 2, so every outstanding tag
            // completes even though no frame will arrive.
            replies_[tag] = DriverReply{WinError::kFileNotFound, {}};
            return true;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        auto slice = std::min<std::chrono::steady_clock::duration>(
            deadline - now, std::chrono::milliseconds(kReadSliceMs));
        if (reading_) {
            replyArrived_.wait_for(lock, slice);
            continue;
        }
        reading_ = true;
        // The lock is released while polling and receiving so that other threads can submit and
        // check replies. reading_ keeps them off the socket in the meantime.
        lock.unlock();
        std::vector<uint8_t> buffer;
        bool hungUp = false;
        pollfd pfd{fd_, POLLIN, 0};
        // duration_cast truncates, so a 0.4 ms slice would give a 0 ms poll that returns at once.
        // The added millisecond makes every poll wait at least 1 ms.
        int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(slice).count()) + 1;
        if (poll(&pfd, 1, ms) > 0) {
            buffer.resize(kMaxFrameBytes);
            ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0) {
                buffer.resize(size_t(n));
            } else {
                buffer.clear();
                // A 0-byte receive or a hard error marks the connection as hung up. A receive that
                // would block or was interrupted only leaves the buffer empty.
                hungUp = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            }
        }
        lock.lock();
        reading_ = false;
        if (hungUp) hungUp_ = true;
        DriverFrame frame;
        if (!buffer.empty() && DecodeFrame(buffer.data(), buffer.size(), &frame) &&
            frame.type == FrameType::Reply && abandoned_.erase(frame.tag) == 0) {
            replies_[frame.tag] = DriverReply{frame.code, std::move(frame.payload)};
        }
        // Waiters are notified after every read, whether or not a reply was stored, so one of them
        // can take over reading.
        replyArrived_.notify_all();
    }
}

uint32_t DriverHandle::Ioctl(uint32_t code, const void* input, uint32_t inputLength, void* output,
                             uint32_t outputCapacity, uint32_t* returned) {
    if (returned != nullptr) *returned = 0;
    uint64_t tag;
    uint32_t error = Submit(code, input, inputLength, outputCapacity, &tag);
    if (error != WinError::kSuccess) return error;
    DriverReply reply;
    if (!Wait(tag, DriverIoLimits::kRequestTimeoutMs, &reply)) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The tag is marked abandoned before the cancel goes out. The device's 995 reply, or a
            // late real reply, is then dropped by whichever thread reads it.
            abandoned_.insert(tag);
        }
        Cancel(tag);
        return WinError::kSemTimeout;
    }
    // Copies no more than the caller's capacity: a 10-byte reply into a 4-byte buffer copies 4
    // bytes and reports 4.
    uint32_t n = uint32_t(std::min<size_t>(reply.output.size(), outputCapacity));
    if (n > 0 && output != nullptr) std::memcpy(output, reply.output.data(), n);
    if (returned != nullptr) *returned = n;
    return reply.error;
}

uint32_t DriverHandle::Submit(uint32_t code, const void* input, uint32_t inputLength,
                              uint32_t outputCapacity, uint64_t* tag) {
    DriverFrame frame;
    frame.type = FrameType::Request;
    frame.code = code;
    frame.outputCapacity = outputCapacity;
    if (inputLength > 0 && input != nullptr) {
        const uint8_t* bytes = static_cast<const uint8_t*>(input);
        frame.payload.assign(bytes, bytes + inputLength);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Tags come from one counter under the lock, so concurrent submitters never share a tag.
        // The send itself happens outside the lock.
        frame.tag = nextTag_++;
    }
    // The tag is handed out even when the send then fails.
    if (tag != nullptr) *tag = frame.tag;
    return Send(frame);
}

bool DriverHandle::Wait(uint64_t tag, int timeoutMs, DriverReply* reply) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!AwaitReply(tag, lock, timeoutMs)) return false;
    auto it = replies_.find(tag);
    // The reply is removed once taken. A second Wait on the same tag therefore finds nothing and
    // ends in a time-out, or gets 2 after a hang-up.
    if (reply != nullptr) *reply = std::move(it->second);
    replies_.erase(it);
    return true;
}

uint32_t DriverHandle::Cancel(uint64_t tag) {
    DriverFrame frame;
    frame.type = FrameType::Cancel;
    frame.tag = tag;
    // Carries only the tag; code, capacity and payload stay zero.
    return Send(frame);
}

uint32_t DriverHandle::SubscribeEvents() {
    DriverFrame frame;
    frame.type = FrameType::Subscribe;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Subscribe frames draw their tag from the same counter as requests, so AwaitReply matches
        // their reply like any other.
        frame.tag = nextTag_++;
    }
    uint32_t error = Send(frame);
    if (error != WinError::kSuccess) return error;
    DriverReply reply;
    if (!Wait(frame.tag, DriverIoLimits::kRequestTimeoutMs, &reply)) return WinError::kSemTimeout;
    return reply.error;
}

DriverHandle::EventRead DriverHandle::ReadEvent(std::string* eventGuid, std::string* text) {
    std::vector<uint8_t> buffer(kMaxFrameBytes);
    // Reads the socket directly, outside mutex_ and the reading_ hand-off that AwaitReply uses.
    ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n == 0) return EventRead::HangUp;
    if (n < 0) {
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? EventRead::Nothing
                                                                           : EventRead::HangUp;
    }
    DriverFrame frame;
    // A frame that fails to decode or is not an event is consumed and reported as Nothing.
    if (!DecodeFrame(buffer.data(), size_t(n), &frame) || frame.type != FrameType::Event) {
        return EventRead::Nothing;
    }
    if (eventGuid != nullptr) *eventGuid = frame.eventGuid;
    if (text != nullptr) text->assign(frame.payload.begin(), frame.payload.end());
    return EventRead::Event;
}

std::string DeviceClassFolder(const std::string& classGuid) {
    return Settings::Instance().DeviceRoot() + "/" + classGuid;
}

bool ListDeviceInterfaces(const std::string& classGuid, std::vector<DeviceInterfaceEntry>* out) {
    if (out == nullptr) return false;
    out->clear();
    const std::string folder = DeviceClassFolder(classGuid);
    std::vector<std::string> names;
    // lstat does not follow links, so only a socket file itself counts. A test connect then tells
    // a live device from a stale socket file.
    bool listed = ListFolder(folder, &names, [](const std::string& path, const std::string&) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
        // Present only while its device answers: a killed device leaves its socket file behind.
        int fd = ConnectDeviceSocket(path);
        if (fd < 0) return false;
        close(fd);
        return true;
    });
    if (!listed) return false;
    for (const auto& name : names) {
        DeviceInterfaceEntry entry;
        entry.name = name;
        entry.path = folder + "/" + name;
        // A missing or unreadable .instance side file leaves instanceId empty; the entry is still
        // listed.
        ReadSmallFile(entry.path + ".instance", &entry.instanceId);
        out->push_back(std::move(entry));
    }
    return true;
}

bool ListSetupClassChildren(const std::string& setupClassGuid,
                            std::vector<std::vector<std::string>>* members) {
    if (members == nullptr) return false;
    members->clear();
    const std::string folder = Settings::Instance().DeviceRoot() + "/setup/" + setupClassGuid;
    std::vector<std::string> names;
    auto isDir = [](const std::string& path, const std::string&) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    // Members are the subfolders of the class folder. A missing class folder gives no members and
    // returns true.
    if (!ListFolder(folder, &names, isDir)) return false;
    for (const auto& name : names) {
        std::vector<std::string> childFiles;
        auto isFile = [](const std::string& path, const std::string&) {
            struct stat st;
            return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        };
        // The result is not checked. A member whose folder cannot be read still appears with no
        // children, so member positions stay in step with the sorted names.
        ListFolder(folder + "/" + name, &childFiles, isFile);
        std::vector<std::string> children;
        for (const auto& child : childFiles) {
            std::string id;
            // Each child file's trimmed text is one instance id. Files that cannot be opened are
            // skipped.
            if (ReadSmallFile(folder + "/" + name + "/" + child, &id)) children.push_back(id);
        }
        members->push_back(std::move(children));
    }
    return true;
}

bool ReadDriverFileVersion(const std::string& fileName, std::string* version) {
    // Rejects names containing '/' or starting with '.', so the path names a file directly inside
    // the drivers folder.
    if (version == nullptr || fileName.empty() || fileName.find('/') != std::string::npos ||
        fileName[0] == '.') {
        return false;
    }
    std::string text;
    if (!ReadSmallFile(Settings::Instance().DeviceRoot() + "/drivers/" + fileName + ".version",
                       &text)) {
        return false;
    }
    // Exactly four dot-separated numbers.
    int parts = 0;
    size_t digits = 0;
    // Worked cases: "10.0.19041.1" has three dots, each after digits, and ends on digits, so it
    // passes. "1..2.3" fails at the second dot, "1.2.3" has only two dots, and "1.2.3.4." ends
    // without digits. Trailing whitespace was already stripped by ReadSmallFile.
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.' && digits > 0) {
            ++parts;
            digits = 0;
        } else {
            return false;
        }
    }
    if (digits == 0 || parts != 3) return false;
    *version = text;
    return true;
}

}  // namespace kx2platform

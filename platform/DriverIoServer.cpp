// Device side of the driver stand-in: one serving thread per device socket.
#include "platform/DriverIoServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/DriverIoSocket.h"

namespace kx2platform {

namespace {
constexpr int kSendTimeoutMs = 1000;

bool MakeFolders(const std::string& folder) {
    std::string partial;
    size_t at = 0;
    while (at != std::string::npos) {
        at = folder.find('/', at + 1);
        partial = folder.substr(0, at);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text << "\n";
    return bool(out);
}

bool ValidName(const std::string& name) {
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos;
}
}  // namespace

std::unique_ptr<DriverDeviceServer> DriverDeviceServer::Create(
    const std::string& deviceRoot, const std::string& classGuid, const std::string& name,
    const std::string& instanceId, Handler handler, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error != nullptr) *error = why;
        return nullptr;
    };
    if (!ValidName(name) || !ValidName(classGuid)) return fail("invalid device name");
    const std::string folder = deviceRoot + "/" + classGuid;
    if (!MakeFolders(folder)) return fail("cannot create " + folder + ": " + strerror(errno));
    std::unique_ptr<DriverDeviceServer> server(new DriverDeviceServer());
    server->path_ = folder + "/" + name;
    server->handler_ = std::move(handler);
    int live = ConnectDeviceSocket(server->path_);
    if (live >= 0) {
        close(live);
        return fail("a device already answers at " + server->path_);
    }
    server->instanceFile_ = server->path_ + ".instance";
    if (!WriteFile(server->instanceFile_, instanceId)) {
        return fail("cannot write " + server->instanceFile_);
    }
    // Bound and listening under a hidden name first, then renamed into place, so that whoever
    // sees the socket appear can connect at once.
    const std::string hidden = folder + "/." + name + "." + std::to_string(getpid()) + ".new";
    unlink(hidden.c_str());
    server->listenFd_ = ListenDeviceSocket(hidden);
    if (server->listenFd_ < 0) {
        unlink(server->instanceFile_.c_str());
        return fail("cannot listen at " + hidden + ": " + strerror(errno));
    }
    if (rename(hidden.c_str(), server->path_.c_str()) != 0) {
        unlink(hidden.c_str());
        unlink(server->instanceFile_.c_str());
        return fail("cannot place " + server->path_ + ": " + strerror(errno));
    }
    server->wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (server->wakeFd_ < 0) {
        return fail(std::string("eventfd: ") + strerror(errno));  // destructor cleans up
    }
    server->thread_ = std::thread([s = server.get()] { s->Serve(); });
    return server;
}

DriverDeviceServer::~DriverDeviceServer() {
    if (!path_.empty()) unlink(path_.c_str());
    if (!instanceFile_.empty()) unlink(instanceFile_.c_str());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        ssize_t ignored = write(wakeFd_, &one, sizeof(one));
        (void)ignored;
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, fd] : connections_) close(fd);
    connections_.clear();
    if (listenFd_ >= 0) close(listenFd_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

void DriverDeviceServer::SetCancelHook(CancelHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelHook_ = std::move(hook);
}

void DriverDeviceServer::SendTo(uint64_t connection, const DriverFrame& frame) {
    // Called with mutex_ held, so the descriptor stays open for the send.
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    std::vector<uint8_t> bytes = EncodeFrame(frame);
    if (bytes.size() > kMaxFrameBytes) {
        DriverFrame refusal;
        refusal.type = FrameType::Reply;
        refusal.tag = frame.tag;
        refusal.code = WinError::kInvalidParameter;
        bytes = EncodeFrame(refusal);
    }
    ssize_t ignored = send(it->second, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    (void)ignored;  // a peer that went away is dropped by the serving thread
}

void DriverDeviceServer::Complete(uint64_t connection, uint64_t tag, const DriverReply& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.erase({connection, tag}) == 0) return;
    DriverFrame frame;
    frame.type = FrameType::Reply;
    frame.tag = tag;
    frame.code = reply.error;
    frame.payload = reply.output;
    SendTo(connection, frame);
}

void DriverDeviceServer::SendEvent(const std::string& eventGuid, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    DriverFrame frame;
    frame.type = FrameType::Event;
    frame.eventGuid = eventGuid;
    frame.payload.assign(text.begin(), text.end());
    for (uint64_t connection : eventConnections_) SendTo(connection, frame);
}

size_t DriverDeviceServer::EventConnectionCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return eventConnections_.size();
}

void DriverDeviceServer::DropConnection(uint64_t connection) {
    std::vector<uint64_t> cancelled;
    CancelHook hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = connections_.find(connection);
        if (it == connections_.end()) return;
        close(it->second);
        connections_.erase(it);
        eventConnections_.erase(connection);
        for (auto p = pending_.begin(); p != pending_.end();) {
            if (p->first == connection) {
                cancelled.push_back(p->second);
                p = pending_.erase(p);
            } else {
                ++p;
            }
        }
        hook = cancelHook_;
    }
    if (hook) {
        for (uint64_t tag : cancelled) hook(connection, tag);
    }
}

void DriverDeviceServer::HandleFrame(uint64_t connection, const DriverFrame& frame) {
    switch (frame.type) {
        case FrameType::Request: {
            DriverRequest request;
            request.connection = connection;
            request.tag = frame.tag;
            request.code = frame.code;
            request.outputCapacity = frame.outputCapacity;
            request.input = frame.payload;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                pending_.insert({connection, frame.tag});
            }
            DriverReply reply;
            bool now = handler_ ? handler_(request, &reply) : true;
            if (!handler_) reply.error = WinError::kInvalidFunction;
            if (now) {
                if (reply.output.size() > frame.outputCapacity) {
                    reply.output.resize(frame.outputCapacity);
                }
                Complete(connection, frame.tag, reply);
            }
            break;
        }
        case FrameType::Cancel: {
            CancelHook hook;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (pending_.erase({connection, frame.tag}) == 0) break;
                DriverFrame reply;
                reply.type = FrameType::Reply;
                reply.tag = frame.tag;
                reply.code = WinError::kOperationAborted;
                SendTo(connection, reply);
                hook = cancelHook_;
            }
            if (hook) hook(connection, frame.tag);
            break;
        }
        case FrameType::Subscribe: {
            std::lock_guard<std::mutex> lock(mutex_);
            eventConnections_.insert(connection);
            DriverFrame reply;
            reply.type = FrameType::Reply;
            reply.tag = frame.tag;
            reply.code = WinError::kSuccess;
            SendTo(connection, reply);
            break;
        }
        default:
            break;  // replies and events do not travel towards a device
    }
}

void DriverDeviceServer::Serve() {
    std::vector<uint8_t> buffer(kMaxFrameBytes);
    for (;;) {
        std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        std::vector<uint64_t> ids;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            for (auto& [id, fd] : connections_) {
                fds.push_back({fd, POLLIN, 0});
                ids.push_back(id);
            }
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;  // woken to stop
        if (fds[1].revents & POLLIN) {
            int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // A client that stops reading cannot hold the device up for long.
                timeval timeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
                setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
                std::lock_guard<std::mutex> lock(mutex_);
                connections_[nextConnection_++] = fd;
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            uint64_t id = ids[i - 2];
            ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                DropConnection(id);
                continue;
            }
            if (n < 0) continue;
            DriverFrame frame;
            if (DecodeFrame(buffer.data(), size_t(n), &frame)) HandleFrame(id, frame);
        }
    }
}

std::unique_ptr<DeviceTreeEntry> DeviceTreeEntry::Create(const std::string& deviceRoot,
                                                         const std::string& setupClass,
                                                         const std::string& member,
                                                         const std::string& childName,
                                                         const std::string& instanceId) {
    if (!ValidName(setupClass) || !ValidName(member) || !ValidName(childName)) return nullptr;
    const std::string folder = deviceRoot + "/setup/" + setupClass + "/" + member;
    if (!MakeFolders(folder)) return nullptr;
    std::unique_ptr<DeviceTreeEntry> entry(new DeviceTreeEntry());
    entry->file_ = folder + "/" + childName;
    if (!WriteFile(entry->file_, instanceId)) return nullptr;
    return entry;
}

DeviceTreeEntry::~DeviceTreeEntry() {
    if (!file_.empty()) unlink(file_.c_str());
}

}  // namespace kx2platform

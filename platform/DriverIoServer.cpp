// Device side of the driver stand-in: one serving thread per device socket. Sends never block:
// what a connection's socket cannot take yet waits on that connection, in order, and goes out
// when the socket has room again, so a client that reads slowly loses nothing and holds up no one.
#include "platform/DriverIoServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/DriverIoSocket.h"

namespace kx2platform {

namespace {
// Replies are bounded by the requests a client has sent, events are not: a connection that stops
// reading keeps at most this many events waiting and misses later ones, as a full message queue
// does.
constexpr size_t kMaxQueuedEvents = 256;

// EINTR is treated like a full socket: the frame stays queued and is tried again later.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Creates each prefix of the path in turn and ignores those that exist: "/r/c" makes "/r", then
// "/r/c".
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

// Truncates the file, then writes the text plus a newline, which ReadSmallFile on the client
// strips again.
bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text << "\n";
    return bool(out);
}

// Used for names that become path components, so each stays one visible entry inside its folder.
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
    // A connect that succeeds means another live device owns this path. The check runs before the
    // instance file is written, so that device's file is not overwritten. A stale socket left by a
    // killed device fails to connect and is replaced by the rename below.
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
    // The temporary name starts with '.', so listings skip it, and it carries the process id. Any
    // leftover from an earlier run is removed before binding.
    unlink(hidden.c_str());
    server->listenFd_ = ListenDeviceSocket(hidden);
    if (server->listenFd_ < 0) {
        unlink(server->instanceFile_.c_str());
        return fail("cannot listen at " + hidden + ": " + strerror(errno));
    }
    // rename replaces whatever file sits at the path, such as a stale socket, in one step.
    if (rename(hidden.c_str(), server->path_.c_str()) != 0) {
        unlink(hidden.c_str());
        unlink(server->instanceFile_.c_str());
        return fail("cannot place " + server->path_ + ": " + strerror(errno));
    }
    server->wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (server->wakeFd_ < 0) {
        return fail(std::string("eventfd: ") + strerror(errno));  // destructor cleans up
    }
    // The serving thread gets a raw pointer; the destructor joins the thread before any member it
    // uses is destroyed.
    server->thread_ = std::thread([s = server.get()] { s->Serve(); });
    return server;
}

// Unlinks the socket and instance files first so listings stop showing the device. It then sets
// stopping_, wakes the thread through the eventfd and joins it. Descriptors are closed only after
// that, so the thread never polls a closed one.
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
    for (auto& [id, connection] : connections_) close(connection.fd);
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
    Connection& peer = it->second;
    const bool event = frame.type == FrameType::Event;
    // An event for a connection that already holds kMaxQueuedEvents unsent events is dropped.
    // Replies are never dropped here.
    if (event && peer.queuedEvents >= kMaxQueuedEvents) return;
    std::vector<uint8_t> bytes = EncodeFrame(frame);
    // A frame too large for the client's buffer is replaced by an empty reply with 87 for the same
    // tag.
    if (bytes.size() > kMaxFrameBytes) {
        DriverFrame refusal;
        refusal.type = FrameType::Reply;
        refusal.tag = frame.tag;
        refusal.code = WinError::kInvalidParameter;
        bytes = EncodeFrame(refusal);
    }
    // A direct send is tried only when nothing is queued, so frames leave in the order they were
    // produced.
    if (peer.out.empty()) {
        ssize_t sent = send(peer.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // Any other failure is a peer that went away, which the serving thread drops.
        if (sent >= 0 || !WouldBlock(errno)) return;
    }
    peer.out.push_back({std::move(bytes), event});
    if (event) ++peer.queuedEvents;
    // Only the first queued frame needs a wake-up. The serving thread then rebuilds its poll set
    // with POLLOUT for this connection and keeps watching it until Flush empties the queue.
    if (peer.out.size() == 1) Wake();  // the serving thread now watches for room on it
}

void DriverDeviceServer::Wake() {
    uint64_t one = 1;
    ssize_t ignored = write(wakeFd_, &one, sizeof(one));
    (void)ignored;  // a counter already set wakes the thread just as well
}

// Runs on the serving thread when a connection reports room or an error. It sends queued frames in
// order and stops as soon as the socket would block again.
void DriverDeviceServer::Flush(uint64_t connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    Connection& peer = it->second;
    while (!peer.out.empty()) {
        const Outgoing& next = peer.out.front();
        ssize_t sent =
            send(peer.fd, next.bytes.data(), next.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && WouldBlock(errno)) return;
        // Sent, or the peer is gone and the frame with it.
        if (next.event) --peer.queuedEvents;
        peer.out.pop_front();
    }
}

void DriverDeviceServer::Complete(uint64_t connection, uint64_t tag, const DriverReply& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Erasing from pending_ means each request is answered at most once. A request that was
    // already cancelled, completed, or dropped with its connection is ignored. Handlers may call
    // this from any thread to finish a request they left open.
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
    // Each subscribed connection gets its own copy, and each copy counts against that connection's
    // own queue limit.
    for (uint64_t connection : eventConnections_) SendTo(connection, frame);
}

size_t DriverDeviceServer::EventConnectionCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return eventConnections_.size();
}

// Closes the connection and forgets its pending requests. The cancel hook runs for each of them
// only after mutex_ is released, so the hook may call Complete or SendEvent, which lock mutex_
// themselves.
void DriverDeviceServer::DropConnection(uint64_t connection) {
    std::vector<uint64_t> cancelled;
    CancelHook hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = connections_.find(connection);
        if (it == connections_.end()) return;
        close(it->second.fd);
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
                // The request is registered as pending before the handler runs, so a handler that
                // finishes it at once, or from another thread, finds it in pending_.
                pending_.insert({connection, frame.tag});
            }
            DriverReply reply;
            // The handler returns true to reply now with *reply, or false to complete later
            // through Complete. With no handler, the request is answered at once with 1.
            bool now = handler_ ? handler_(request, &reply) : true;
            if (!handler_) reply.error = WinError::kInvalidFunction;
            if (now) {
                // Output longer than the request's capacity is cut to it: 100 bytes for a capacity
                // of 64 sends 64.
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
                // A cancel for a tag that is no longer pending, whether already answered or
                // unknown, gets no reply and no hook call.
                if (pending_.erase({connection, frame.tag}) == 0) break;
                DriverFrame reply;
                reply.type = FrameType::Reply;
                reply.tag = frame.tag;
                reply.code = WinError::kOperationAborted;
                // The 995 reply goes out before the hook runs. Any later Complete for this tag is
                // ignored because it is no longer pending.
                SendTo(connection, reply);
                hook = cancelHook_;
            }
            if (hook) hook(connection, frame.tag);
            break;
        }
        case FrameType::Subscribe: {
            std::lock_guard<std::mutex> lock(mutex_);
            // A repeated subscribe leaves the connection in the set once. Each subscribe is still
            // answered with 0.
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
        // The poll set is rebuilt each round from a snapshot taken under mutex_. Slot 0 is the
        // wake-up eventfd, slot 1 the listening socket, then one slot per connection, with POLLOUT
        // only where frames are waiting.
        std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        std::vector<uint64_t> ids;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            for (auto& [id, connection] : connections_) {
                const short events = connection.out.empty() ? POLLIN : POLLIN | POLLOUT;
                fds.push_back({connection.fd, events, 0});
                ids.push_back(id);
            }
        }
        // Waits with no time-out; only the eventfd, a new client or connection activity ends the
        // wait. A poll error other than EINTR ends the thread.
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) {
            // Woken to stop, or to watch a connection that now has frames waiting.
            uint64_t count = 0;
            ssize_t ignored = read(wakeFd_, &count, sizeof(count));
            (void)ignored;
            // Other ready descriptors are left for the next round, where poll reports them again.
            continue;
        }
        if (fds[1].revents & POLLIN) {
            // Accepted connections are non-blocking, so sends and receives never stall the serving
            // thread.
            int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                connections_[nextConnection_++].fd = fd;
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            uint64_t id = ids[i - 2];
            // Errors and hang-ups also go to Flush, where the failing sends empty the queue.
            if (fds[i].revents & (POLLOUT | POLLERR | POLLHUP)) Flush(id);
            if ((fds[i].revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
            // Each receive takes one whole message, and the buffer is kMaxFrameBytes, the largest
            // frame allowed.
            ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && !WouldBlock(errno))) {
                DropConnection(id);
                continue;
            }
            if (n < 0) continue;
            DriverFrame frame;
            // Frames that fail to decode are ignored. Handlers run on this thread, so a handler
            // that replies at once does so before the next connection is read.
            if (DecodeFrame(buffer.data(), size_t(n), &frame)) HandleFrame(id, frame);
        }
    }
}

// Writes <root>/setup/<class>/<member>/<child> holding the instance id, the layout
// ListSetupClassChildren reads. Returns null on an invalid name, a folder that cannot be made or a
// failed write.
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

// Removes only the child file; the folders it created stay in place.
DeviceTreeEntry::~DeviceTreeEntry() {
    if (!file_.empty()) unlink(file_.c_str());
}

}  // namespace kx2platform

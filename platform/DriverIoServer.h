// The driver stand-in, device side: serves one device interface socket for a virtual device,
// answers request frames through a handler, completes pending (asynchronous) requests later,
// honours cancels and pushes device events to event connections. Also the side files that make
// a device known to the device database (instance id, controller child).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/DriverIo.h"

namespace kx2platform {

struct DriverRequest {
    uint64_t connection = 0;  // which client connection sent it
    uint64_t tag = 0;
    uint32_t code = 0;
    uint32_t outputCapacity = 0;
    std::vector<uint8_t> input;
};

class DriverDeviceServer {
  public:
    // Runs on the server's thread. Fill *reply and return true to answer now; return false to
    // leave the request pending and answer it later with Complete.
    using Handler = std::function<bool(const DriverRequest& request, DriverReply* reply)>;
    // Runs on the server's thread when a pending request was cancelled (already answered 995)
    // or its connection went away.
    using CancelHook = std::function<void(uint64_t connection, uint64_t tag)>;

    // Creates <deviceRoot>/<classGuid>/<name> with its instance-id side file and starts the
    // serving thread. Null with *error set when the socket cannot be made.
    static std::unique_ptr<DriverDeviceServer> Create(const std::string& deviceRoot,
                                                      const std::string& classGuid,
                                                      const std::string& name,
                                                      const std::string& instanceId,
                                                      Handler handler, std::string* error);
    // Removes the socket and the side file first, then drops every connection and joins.
    ~DriverDeviceServer();
    DriverDeviceServer(const DriverDeviceServer&) = delete;
    DriverDeviceServer& operator=(const DriverDeviceServer&) = delete;

    void SetCancelHook(CancelHook hook);
    // Answers a pending request; ignored when it was cancelled or its connection is gone. Never
    // waits for the client: an answer its socket cannot take yet is kept until it can.
    void Complete(uint64_t connection, uint64_t tag, const DriverReply& reply);
    // Sends one device event to every event connection.
    void SendEvent(const std::string& eventGuid, const std::string& text);
    // Number of event connections now open (tests wait for the notification thread with it).
    size_t EventConnectionCount();

    const std::string& Path() const { return path_; }

  private:
    DriverDeviceServer() = default;
    void Serve();
    void HandleFrame(uint64_t connection, const DriverFrame& frame);
    // Sends now or queues behind what the connection already has waiting; with mutex_ held.
    void SendTo(uint64_t connection, const DriverFrame& frame);
    // Sends what waits on a connection until its socket is full again.
    void Flush(uint64_t connection);
    void Wake();
    void DropConnection(uint64_t connection);

    struct Outgoing {
        std::vector<uint8_t> bytes;
        bool event = false;
    };
    struct Connection {
        int fd = -1;
        std::deque<Outgoing> out;  // frames its socket has not taken yet, oldest first
        size_t queuedEvents = 0;   // how many of them are events
    };

    std::string path_;
    std::string instanceFile_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    Handler handler_;
    std::thread thread_;

    std::mutex mutex_;  // guards connections_, eventConnections_, pending_, cancelHook_, stopping_
    std::map<uint64_t, Connection> connections_;
    std::set<uint64_t> eventConnections_;
    std::set<std::pair<uint64_t, uint64_t>> pending_;
    CancelHook cancelHook_;
    uint64_t nextConnection_ = 1;
    bool stopping_ = false;
};

// A child entry in the controller tree of a setup class: creates
// <deviceRoot>/setup/<setupClass>/<member>/<childName> holding the instance id; removes the file
// when destroyed (the member folder stays, as controllers do).
class DeviceTreeEntry {
  public:
    static std::unique_ptr<DeviceTreeEntry> Create(const std::string& deviceRoot,
                                                   const std::string& setupClass,
                                                   const std::string& member,
                                                   const std::string& childName,
                                                   const std::string& instanceId);
    ~DeviceTreeEntry();

  private:
    DeviceTreeEntry() = default;
    std::string file_;
};

}  // namespace kx2platform

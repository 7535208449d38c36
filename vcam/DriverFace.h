// The virtual camera's IEEE-1394 and USB face: serves the driver stand-in's device socket for
// one camera (device kinds 0-2 and 4) or for a bus of camera nodes (kinds 3 and 5), answering
// the drivers' requests from the cameras' models, following their presence on the bus and
// sending the device events. Written from the device's side; shares nothing with the library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DriverIoServer.h"
#include "vcam/CameraModel.h"

namespace kx2vcam {

struct DriverFaceOptions {
    int kind = 3;            // the driver interface kind, 0 to 5
    std::string deviceRoot;  // empty: the DeviceRoot setting
    std::string name;        // socket name; empty: made from the kind and first serial
    uint32_t busWord1 = 0;   // bus-identity words the device reports
    uint32_t busWord2 = 0;
    uint32_t busWord3 = 0;
    bool generationRequest = true;     // false: the driver has no generation request
    bool nodeTests = true;             // false: the node pre-check and camera test are not offered
    uint32_t maxSpeedFlag = 0;         // 0: S400 on 1394, the USB flag on USB
    uint32_t phyVendorId = 0;          // 0: the maker's id
    std::string controller = "host0";  // controller the device hangs under (kinds 0-2 and 4)
};

class DriverFace {
  public:
    // Answers a request before the face does; return true with *reply filled to answer it.
    using RequestHook = std::function<bool(const kx2platform::DriverRequest& request,
                                           kx2platform::DriverReply* reply)>;

    // One camera for kinds 0-2 and 4; one or more (node numbers 0, 1, ...) for kinds 3 and 5.
    static std::unique_ptr<DriverFace> Create(std::vector<std::shared_ptr<CameraModel>> cameras,
                                              const DriverFaceOptions& options, std::string* error);
    // Removes the device socket (the host sees the device go) and stops serving.
    ~DriverFace();
    DriverFace(const DriverFace&) = delete;
    DriverFace& operator=(const DriverFace&) = delete;

    // Bus generation as the driver reports it; every presence change and bus reset adds one.
    uint32_t Generation();
    void SetGeneration(uint32_t generation);
    // Sends the bus-error device event with this error code.
    void SendBusError(uint32_t code);
    // Event connections the host keeps (tests wait for the notification thread with it).
    size_t EventConnectionCount();
    // The device socket's path ("" while a device-kind camera is off the bus).
    std::string Path();
    void SetRequestHook(RequestHook hook);

    // A side of the camera that may answer requests later (the image stream): it returns true
    // when it takes a request, then either fills *reply or sets *pending and answers later
    // through Complete. Its cancel function runs when a pending request is cancelled or its
    // connection goes away. Both run on the device socket's serving thread.
    using PendingHandler = std::function<bool(const kx2platform::DriverRequest& request,
                                              kx2platform::DriverReply* reply, bool* pending)>;
    void SetPendingHandler(PendingHandler handler, kx2platform::DriverDeviceServer::CancelHook cancel);
    // Answers a pending request (ignored when it is gone); never call with a lock that the
    // pending handler takes.
    void Complete(uint64_t connection, uint64_t tag, const kx2platform::DriverReply& reply);

  private:
    DriverFace() = default;
    bool Serve(std::string* error);  // (re)creates the device socket
    void OnPresence(size_t node, bool present);
    bool Handle(const kx2platform::DriverRequest& request, kx2platform::DriverReply* reply);
    bool IsNodeKind() const { return options_.kind == 3 || options_.kind == 5; }
    bool IsUsb() const { return options_.kind == 4 || options_.kind == 5; }
    // The camera a request's node address reaches, or null (absent, restarting or no such node).
    std::shared_ptr<CameraModel> CameraAt(uint16_t nodeAddress);

    // Lets a presence listener that is already running finish before the face goes away.
    struct ListenerGuard {
        std::mutex mutex;  // guards face
        DriverFace* face = nullptr;
    };

    std::vector<std::shared_ptr<CameraModel>> cameras_;
    std::vector<int> listeners_;
    std::shared_ptr<ListenerGuard> guard_ = std::make_shared<ListenerGuard>();
    DriverFaceOptions options_;
    std::string name_;
    std::string instanceId_;

    std::mutex serverMutex_;  // guards server_ and tree_ (creation and removal of the socket)
    std::unique_ptr<kx2platform::DriverDeviceServer> server_;
    std::unique_ptr<kx2platform::DeviceTreeEntry> tree_;

    std::mutex stateMutex_;  // guards generation_, speedFlag_, hook_; taken by the handler
    uint32_t generation_ = 1;
    uint32_t speedFlag_ = 0;
    RequestHook hook_;
    PendingHandler pendingHandler_;
    kx2platform::DriverDeviceServer::CancelHook pendingCancel_;
};

}  // namespace kx2vcam

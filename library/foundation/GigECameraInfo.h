// The GigE hardware layer's record of one discovered camera: where its control packets go, the
// control socket it shares with the other cameras found on the same local interface, its GVCP
// state and heartbeat, and the stream section the stream layer fills in.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace kx2platform {
class UdpSocket;
}

namespace Korvex2 {

// The stream section of a camera record; defined and owned by the GigE stream layer.
struct IsoPrivateGigEInfo;

// Made by discovery (HAL_InitializeComm), owned by the GigEInterface that wraps it, released by
// HAL_GigEFreeCamera. Every control transaction on it runs under the process-wide GigE control
// mutex (HAL_GigEControlMutex).
struct GigECameraInfo {
    // The control socket of the local interface through which the camera was found. Shared by
    // every record found through that interface: the share count is the shared_ptr's, and the
    // socket closes when the last record lets go of it.
    std::shared_ptr<kx2platform::UdpSocket> controlSocket;
    // Destination of every control packet: the address and port the discovery answer came from.
    // Answers are accepted only from this address and port.
    sockaddr_in cameraAddress{};
    // Source address of the last answer accepted on controlSocket.
    sockaddr_in answerAddress{};
    // The address controlSocket is bound to; the camera's image stream is sent to its IP address.
    sockaddr_in localAddress{};
    // Stream section (grab thread, stream socket, buffers, filter-driver client); null until the
    // stream layer sets one up. Shared pointer so this header needs no stream-layer types.
    std::shared_ptr<IsoPrivateGigEInfo> stream;
    uint8_t useFilterDriver = 0;  // the stream runs through the filter driver
    uint8_t isGvcp = 0;           // the camera answered the GVCP probe; fixed after discovery
    uint16_t gvcpRequestId = 0;   // request id of the next GVCP command (0 means "start at 1")

    // Heartbeat of a GVCP camera, from discovery until release. heartbeatMutex guards the wait
    // of the heartbeat's sleep on heartbeatWake; heartbeatRun is cleared to stop it.
    std::atomic<bool> heartbeatRun{false};
    std::thread heartbeatThread;
    std::mutex heartbeatMutex;
    std::condition_variable heartbeatWake;
};

}  // namespace Korvex2

// The stream side of the GigE hardware layer: receives one GigE camera's image stream into the
// stream engine's image buffers (GVSP or native packets on a UDP socket, or whole frames from the
// filter driver) on a grab thread, and tells the engine when each buffer is filled.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "library/foundation/GigECameraInfo.h"
#include "library/foundation/GigEStreamPacket.h"
#include "library/foundation/HardwareInterface.h"
#include "library/foundation/Types.h"

namespace kx2platform {
class UdpSocket;
}

namespace Korvex2 {

struct BRDLNXClient;

// Results of the stream layer besides the shared ones of Types.h.
namespace GigEStreamStatus {
constexpr HALResult kFailed = 1;    // shared counter, bind, receive buffer, buffer without data
constexpr HALResult kNoSocket = 4;  // the stream socket cannot be created
constexpr HALResult kDriverRefused = 6;  // the filter driver refuses an image buffer
constexpr HALResult kFilterOpenFailed = 21;
}  // namespace GigEStreamStatus

namespace GigEStreamLimits {
// The stream socket binds the first free port of 8881 to 8891; filter streams count from 8881.
// The "GigEStreamFirstPort" setting moves the range (tests running side by side).
constexpr uint16_t kFirstStreamPort = 8881;
constexpr uint32_t kStreamPortTries = 11;
constexpr int kReceiveBufferBytes = 1048576;
constexpr uint32_t kDefaultPacketSize = 8004;
constexpr uint32_t kMinimumPacketSize = 576;
constexpr uint32_t kMaximumPacketSize = 9000;
constexpr uint32_t kGrabWaitMs = 2000;  // one wait of a grab loop
// After its path failed, the grab thread tells the stream's owner again this often while the
// stream has not been stopped (the owner may still have been starting it), for at most this long.
constexpr uint32_t kFailureRetellMs = 20;
constexpr uint32_t kFailureTellingMs = 10000;
}  // namespace GigEStreamLimits

// The named shared memory holding the count of filter streams, shared by every process. The
// "GigEStreamCounterName" setting names another one (a name of the form "/name").
constexpr const char* kStreamPortCounterName = "/KX2SharedMemoryObject";

// GigE Vision bootstrap registers of the stream channel, and the inter-packet delay register.
constexpr uint32_t kGvcpStreamChannelPort = 0x0D00;
constexpr uint32_t kGvcpStreamChannelPacketSize = 0x0D04;
constexpr uint32_t kGvcpStreamChannelDestination = 0x0D18;
constexpr uint32_t kGvcpStreamChannelSourcePort = 0x0D1C;
constexpr uint32_t kGvcpTickFrequencyHigh = 0x093C;
constexpr uint32_t kGvcpTickFrequencyLow = 0x0940;
constexpr uint32_t kGvcpLinkSpeed = 0x0670;
constexpr uint32_t kInterPacketDelayRegister = 0xF0F0404C;

// The stream section of a camera record, made by HAL_GigEIsoInit and dropped by
// HAL_GigEIsoCleanup (or with the record). Its destructor stops a grab thread still running.
struct IsoPrivateGigEInfo : std::enable_shared_from_this<IsoPrivateGigEInfo> {
    IsoPrivateGigEInfo() = default;
    ~IsoPrivateGigEInfo();
    IsoPrivateGigEInfo(const IsoPrivateGigEInfo&) = delete;
    IsoPrivateGigEInfo& operator=(const IsoPrivateGigEInfo&) = delete;

    // Set by the start and cleared by the stop, never by the grab thread: the thread runs while it
    // is set, unless its path failed.
    std::atomic<bool> grabRun{false};
    // Socket paths: the stream socket and its bound address (the camera's localAddress IP and the
    // stream port). Made at set-up, released by the stop; the grab thread alone receives on it.
    std::unique_ptr<kx2platform::UdpSocket> streamSocket;
    sockaddr_in streamLocalAddress{};
    // Stream packets are accepted only from the camera's IP address (network order).
    in_addr cameraIp{};
    bool gvcp = false;
    bool filterPath = false;

    // The image buffers handed down at start and the engine's callback.
    uint32_t bufferCount = 0;
    HALBufferEntry* bufferEntries = nullptr;
    BufferArrivedFunction bufferArrived = nullptr;
    void* callbackContext = nullptr;

    // Image buffers waiting to be filled (socket paths): taken by the grab thread, given back by
    // HAL_GigERequeueBuffer on the engine's threads. freeBuffersMutex guards freeBuffers only and
    // is never held while the engine is called.
    std::mutex freeBuffersMutex;
    std::deque<HALBufferEntry*> freeBuffers;

    // The grab thread's handle: joined by the stop, or let go by the thread itself when its path
    // fails and it tells the stream's owner (whose stop must not wait for it). threadMutex guards
    // the handle and the hand-over.
    std::mutex threadMutex;
    std::thread grabThread;
    // Told on the grab thread when the path fails while the stream runs (the owner's stop
    // function, as the interface's close calls it); the thread has let go of its handle by then.
    IsoStopFunction pathFailed = nullptr;
    std::weak_ptr<Iso> owner;
    // The grab thread's receive buffer, packetSize bytes; used by the grab thread alone.
    std::vector<uint8_t> packetBuffer;
    uint32_t packetSize = 0;
    uint32_t packetsPerImage = 0;
    uint32_t imageBuffers = 0;
    uint32_t packetBufferCount = 0;
    uint32_t imageSize = 0;

    // Filter path: the configuration block, the client, and whether this stream holds a share
    // of the shared port counter.
    uint8_t filterBlock[GigEStreamPacket::kFilterBlockSize] = {};
    BRDLNXClient* filterClient = nullptr;
    bool holdsPortShare = false;
    // The filter-driver client library was initialised for this stream and is finished once.
    bool filterLibraryStarted = false;
};

// Packet size, counts and the path; then the filter-driver client or the stream socket.
HALResult HAL_GigEIsoInit(GigECameraInfo* camera, const IsoStreamParams* params);
// Hands the buffers to the path, programs a GVCP camera's stream channel, starts the grab thread.
// `arrived` runs on the grab thread, with no lock held that HAL_GigERequeueBuffer takes. When the
// filter driver fails while the stream runs, the grab thread ends and calls `failed` with `owner`
// (the thread is let go first, so `failed` may stop the stream), again while the stream has not
// been stopped.
HALResult HAL_GigEIsoStart(GigECameraInfo* camera, HALBufferArray* buffers,
                           BufferArrivedFunction arrived, void* context,
                           IsoStopFunction failed = nullptr, std::weak_ptr<Iso> owner = {});
// Ends the grab thread, tells a GVCP camera to stop (port 0), releases socket and buffers; 0.
HALResult HAL_GigEIsoStop(GigECameraInfo* camera);
// Releases the filter-driver client and the port share and drops the stream section; 0, or 1
// when the shared counter cannot be mapped.
HALResult HAL_GigEIsoCleanup(GigECameraInfo* camera);
// Gives a consumed image buffer back; 0, 6 when the filter driver refuses it, 2 without a stream.
HALResult HAL_GigERequeueBuffer(GigECameraInfo* camera, HALBufferEntry* entry);

}  // namespace Korvex2

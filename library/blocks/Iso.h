// The image stream engine of one camera: holds what a stream needs before it starts (geometry,
// pixel format, buffers, packet size, speed, grab mode and time-out, notifications, bandwidth,
// caller memory) and, while it runs, the buffer array shared with the hardware layer, the queues
// of arrived buffers and the image callback. Owned by the camera implementation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>

#include "library/foundation/BayerTilePattern.h"
#include "library/foundation/Error.h"
#include "library/foundation/HardwareInterface.h"
#include "library/foundation/IOBase.h"
#include "library/foundation/Image.h"
#include "library/foundation/PixelFormat.h"
#include "library/foundation/SystemInfo.h"
#include "library/foundation/Utilities.h"

namespace Korvex2 {

enum class GrabMode : int32_t {
    LatestImage = 0,   // older completed images are handed back and counted as dropped
    QueuedImages = 1,  // every completed image is queued; retrieval takes the oldest
    Unspecified = 2,   // camera configuration only ("keep"); refused here
};

enum class BandwidthAllocation : int32_t {
    Off = 0,
    On = 1,
    Unsupported = 2,  // the interface does not support it
    Unspecified = 3,  // camera configuration only; refused here
};

// The user's image function; called once per delivered image on an image-event thread of its
// own, one call at a time per stream.
using ImageEventCallback = void (*)(Image* image, void* callbackData);

class Iso : public IOBase {
  public:
    static constexpr uint32_t kIsoChannelIsoSpeed = 0x60C;
    static constexpr uint32_t kIsoEnable = 0x614;
    static constexpr uint32_t kMaxPacketSize = 32768;

    // The status of one stream; images keep a weak handle to the status of the stream whose
    // buffer they show, so a buffer of an earlier stream is never handed back into a later one.
    struct StreamStatus {
        std::atomic<bool> running{true};
    };

    // One element of the arrival queues.
    struct BufferNotification {
        uint32_t notificationIndex = 0;
        HALBufferEntry* entry = nullptr;
        int32_t status = 0;  // 0 complete, 30 incomplete
    };

    // Fills systemInfo through Utilities::QuerySystemInfo, ignoring its result.
    Iso();
    // The same, with the system queries given (tests pose as another operating system).
    explicit Iso(const Utilities::SystemQueries& queries);
    // Does not stop a running stream: the owner stops first, or the interface's close does.
    ~Iso() override = default;

    // Settings. Buffer size, number of buffers and packet size take effect at the next start.
    Error SetIsoSpeed(BusSpeed speed);  // also written to the camera at once
    Error GetIsoSpeed(BusSpeed* speed);
    Error SetBufferSize(uint32_t bytes);
    Error SetNumBuffers(uint32_t count);
    Error GetNumBuffers(uint32_t* count);
    Error SetNumImageNotifications(uint32_t count);
    Error GetNumImageNotifications(uint32_t* count);
    Error SetGrabTimeout(int32_t milliseconds);  // -1 waits for ever
    Error GetGrabTimeout(int32_t* milliseconds);
    Error SetPacketSize(uint32_t bytes);
    Error SetGrabMode(GrabMode mode);
    Error GetGrabMode(GrabMode* mode);
    Error SetImageParameters(uint32_t rows, uint32_t cols, uint32_t bitsPerPixel,
                             PixelFormat pixelFormat, BayerTilePattern bayerTilePattern);
    Error GetImageParameters(uint32_t* rows, uint32_t* cols, uint32_t* bitsPerPixel,
                             PixelFormat* pixelFormat, BayerTilePattern* bayerTilePattern);
    Error SetBayerTilePattern(BayerTilePattern bayerTilePattern);
    Error SetBandwidthAllocation(BandwidthAllocation mode);
    Error GetBandwidthAllocation(BandwidthAllocation* mode);
    // From then on every start uses the caller's memory: buffer i at base + i x the buffer size
    // rounded up to whole packets.
    Error SetUserBuffers(uint8_t* base, uint32_t bufferSize, uint32_t numBuffers);
    Error SetCallback(ImageEventCallback callback, void* callbackData);
    bool IsStreaming();

    // Stream start and stop.
    Error StartIsoStream(ImageEventCallback callback, void* callbackData, std::weak_ptr<Iso> self);
    Error StopIsoStream();
    // The hardware layer's stop callback: stops the stream if the Iso still exists.
    static void StopFromHal(std::weak_ptr<Iso> owner);

    // Retrieval.
    Error RetrieveImage(Image* image);
    Error RetrievePartialImage(Image* image, uint32_t notificationIndex);

    // Frees a buffer array when its last holder lets go: the data of every entry that is not
    // caller memory (malloc'd), then the entry block (calloc'd), then the record (new).
    static void bufferArrayDeleter(HALBufferArray* array);

  protected:
    // Fields of the stream; the stream operations use them under the mutexes noted.
    uint32_t cols = 0;
    uint32_t rows = 0;
    uint32_t bitsPerPixel = 0;
    PixelFormat pixelFormat = PixelFormat::Mono8;
    // Read by the stream threads while set by the caller's thread.
    std::atomic<BayerTilePattern> bayerTilePattern{BayerTilePattern::None};
    ImageEventCallback imageCallback = nullptr;  // guarded by callbackMutex
    void* callbackData = nullptr;                // guarded by callbackMutex
    std::weak_ptr<Iso> self;                     // set at each start
    std::shared_ptr<StreamStatus> streamStatus;  // guarded by stateMutex
    bool libraryAllocatedBuffers = true;
    uint8_t* userBufferBase = nullptr;
    std::atomic<GrabMode> grabMode{GrabMode::LatestImage};
    std::atomic<int32_t> grabTimeout{-1};
    std::shared_ptr<HALBufferArray> bufferArray;  // its release at stop under queueMutex
    IsoStreamParams streamParams;
    std::deque<BufferNotification> completedQueue;  // guarded by queueMutex
    std::deque<BufferNotification> partialQueue;    // guarded by queueMutex
    std::mutex callbackMutex;                       // guards imageCallback and callbackData
    std::mutex queueMutex;  // guards both queues, deliveredImages, the release of bufferArray
    std::mutex stateMutex;  // guards streamStatus
    std::mutex completedWaitMutex;  // paired with completedCondition
    std::condition_variable completedCondition;
    std::mutex partialWaitMutex;  // paired with partialCondition
    std::condition_variable partialCondition;
    std::queue<Image*> deliveredImages;              // guarded by queueMutex
    std::atomic<uint32_t> numImageNotifications{1};  // read by the running stream at once
    uint32_t droppedImages = 0;
    uint32_t consistencyErrors = 0;
    uint32_t skippedFrames = 0;
    uint32_t lastFrameCounter = 0;
    SystemInfo systemInfo;
    std::mutex imageEventMutex;  // serialises the image-event threads

  private:
    // A failure of the connection check passed on as a new record.
    Error CheckConnected();
    bool IsLinuxHost() const;
};

}  // namespace Korvex2

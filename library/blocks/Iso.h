// The image stream engine of one camera: holds what a stream needs before it starts (geometry,
// pixel format, buffers, packet size, speed, grab mode and time-out, notifications, bandwidth,
// caller memory) and, while it runs, the buffer array shared with the hardware layer, the queues
// of arrived buffers and the image callback. Owned by the camera implementation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// The user's image function; called once per delivered image on the stream's image-event
// thread, one call at a time. The image is the library's: its buffer goes back to the stream as
// soon as the function returns, so it must not be kept.
using ImageEventCallback = void (*)(Image* image, void* callbackData);

class Iso : public IOBase {
    struct EventChannel;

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
    // One filled buffer of a running stream. Whoever holds a claim on it (a queued complete
    // notification, an image showing it) keeps the hardware layer from filling it again; the
    // last claim to go hands it back, exactly once per fill.
    struct BufferFill {
        uint32_t bufferIndex = 0;
        std::weak_ptr<Iso> iso;
        std::weak_ptr<StreamStatus> status;
        std::shared_ptr<HALBufferArray> array;
        std::atomic<uint32_t> claims{0};
    };

    // One element of the arrival queues.
    struct BufferNotification {
        uint32_t notificationIndex = 0;
        HALBufferEntry* entry = nullptr;
        int32_t status = 0;  // 0 complete, 30 incomplete
        // The buffer's fill, for its last notification only; `claimed` when this queue entry
        // holds one of its claims.
        std::shared_ptr<BufferFill> fill;
        bool claimed = false;
        int64_t arrivalTime = 0;  // the entry's, as it was at this notification
        // Keeps the buffer memory for every image built from this notification, whatever part
        // of the buffer it shows.
        std::shared_ptr<HALBufferArray> array;
    };

    // One start, stop or disconnect of the stream at a time. A holder does only bounded work on
    // the hardware (the layer's set-up, start and stop, register transfers) and never waits for
    // an image callback, so any thread may take it, an image-callback thread included.
    class Turn {
      public:
        explicit Turn(Iso& iso) : lock_(iso.turnMutex_) {}

      private:
        std::unique_lock<std::mutex> lock_;
    };

    // What a stop hands over for its caller to wait on once the turn is given back: the
    // stream's image-event thread to join, one that another stop is joining to see end, or the
    // callback in flight to see return. Empty on an image-callback thread, which waits for no
    // callback.
    class CallbackDrain {
      public:
        void Wait();

      private:
        friend class Iso;
        std::thread thread_;
        std::shared_ptr<EventChannel> leaving_;
        std::shared_ptr<EventChannel> running_;
    };

    // Fills systemInfo through Utilities::QuerySystemInfo, ignoring its result.
    Iso();
    // The same, with the system queries given (tests pose as another operating system).
    explicit Iso(const Utilities::SystemQueries& queries);
    // Stops a stream still running (the hardware layer delivers to this object), then ends the
    // image-event thread: joined, unless this is that thread (the last owner let go inside the
    // callback), which then ends on its own. No delivery holds the block while this runs.
    ~Iso() override;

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
    // rounded up to whole packets. The block is taken to hold numBuffers x bufferSize bytes; a
    // start whose buffers would reach past it is refused.
    Error SetUserBuffers(uint8_t* base, uint32_t bufferSize, uint32_t numBuffers);
    Error SetCallback(ImageEventCallback callback, void* callbackData);
    bool IsStreaming();

    // Stream start and stop. `self` is the handle through which the owner holds this Iso; the
    // images of the stream keep a weak copy so that their buffers go back only while it lives,
    // and the image-event thread holds it for each delivery, so a callback may let go of the
    // last owner. These two take the turn themselves; the forms with a Turn run inside one the
    // caller holds, so that a start or a disconnect spans more than the stream block's work.
    Error StartIsoStream(ImageEventCallback callback, void* callbackData, std::weak_ptr<Iso> self);
    Error StartIsoStream(const Turn& turn, ImageEventCallback callback, void* callbackData,
                         std::weak_ptr<Iso> self);
    // Stops the hardware stream, wakes every waiting retriever, closes the image-event thread to
    // the stream, switches ISO_EN off and then gives the interface's stream claim back. The form
    // without a Turn then gives the turn back and, on a thread that delivers no image, waits
    // until no callback runs or will run (whatever it answers, type 32 included).
    Error StopIsoStream();
    Error StopIsoStream(const Turn& turn);
    // Runs `steps` inside the turn, takes the hand-off (DrainCallbacks) before giving the turn
    // back, then waits on it: how every stop, and a disconnect, ends on an ordinary thread.
    Error InTurnThenDrain(const std::function<Error(const Turn&)>& steps);
    // With the turn held, after a stop (or a stop that found nothing to stop): takes over what
    // the caller must wait on once it has given the turn back. On an image-callback thread it
    // hands over nothing; the image-event thread stays, idle, for the next start to reuse.
    CallbackDrain DrainCallbacks(const Turn& turn);
    // Claims the attached interface's one stream for this Iso before anything is written for a
    // start: type 31 while another stream owner holds it. Every successful claim is given back
    // with ReleaseStreamClaim; a stream that started keeps the interface until it stops.
    Error ClaimStream();
    void ReleaseStreamClaim();
    // The hardware layer's stop callback: stops the stream if the Iso still exists.
    static void StopFromHal(std::weak_ptr<Iso> owner);
    Error StoreCallback(ImageEventCallback callback, void* callbackData);

    // Retrieval: the image becomes a view of the stream's buffer (no pixel copy); the buffer goes
    // back to the hardware layer when the last image showing it lets go.
    Error RetrieveImage(Image* image);
    Error RetrievePartialImage(Image* image, uint32_t notificationIndex);

    // The hardware layer's buffer-arrived function (context: the Iso); runs on its receive
    // thread, once per notification.
    static void BufferArrivedThunk(HALBufferEntry* entry, void* context, int32_t status);

    // Hands buffer `bufferIndex` of `array` back to the hardware layer while the stream runs.
    Error RequeueBuffer(uint32_t bufferIndex, std::shared_ptr<HALBufferArray> array);

    // How many notifications each buffer gives and the bytes between two of them, from the
    // buffer size (already whole packets), the packet size, the notifications asked for and
    // whether the interface requires splitting. Outputs are written only on success.
    static Error PlanNotifications(uint32_t bufferSize, uint32_t packetSize, uint32_t requested,
                                   bool split, uint32_t* numNotifications, uint32_t* segmentSize);
    // The largest stretch one notification may cover on an interface that requires splitting.
    static constexpr uint32_t kMaxNotificationBytes = 0xFC000;
    static constexpr uint32_t kFrameInfo = 0x12F8;
    static constexpr uint32_t kIsoEnableOn = 0x80000000;

    // Frees a buffer array when its last holder lets go: the data of every entry that is not
    // caller memory (malloc'd), then the entry block (calloc'd), then the record (new).
    static void bufferArrayDeleter(HALBufferArray* array);

  protected:
    // Fields of the stream; the stream operations use them under the mutexes noted.
    // Image geometry: set while no stream runs, copied for the stream at its start.
    uint32_t cols = 0;
    uint32_t rows = 0;
    uint32_t bitsPerPixel = 0;
    PixelFormat pixelFormat = PixelFormat::Mono8;
    // Read by the stream threads while set by the caller's thread.
    std::atomic<BayerTilePattern> bayerTilePattern{BayerTilePattern::None};
    ImageEventCallback imageCallback = nullptr;  // guarded by callbackMutex
    void* callbackData = nullptr;                // guarded by callbackMutex
    std::weak_ptr<Iso> self;                     // set at each start; guarded by queueMutex
    std::shared_ptr<StreamStatus> streamStatus;  // guarded by stateMutex
    bool libraryAllocatedBuffers = true;
    uint8_t* userBufferBase = nullptr;
    uint64_t userBufferBytes = 0;  // the size of the caller's block, as given
    std::atomic<GrabMode> grabMode{GrabMode::LatestImage};
    std::atomic<int32_t> grabTimeout{-1};
    std::shared_ptr<HALBufferArray> bufferArray;    // guarded by queueMutex
    IsoStreamParams streamParams;                   // the caller's thread (settings, start, stop)
    std::deque<BufferNotification> completedQueue;  // guarded by queueMutex
    std::deque<BufferNotification> partialQueue;    // guarded by queueMutex
    std::mutex callbackMutex;                       // guards imageCallback and callbackData
    // Guards both queues, the stream's copy of its settings, the counters, `self` and
    // bufferArray. Held while a buffer is handed back from the arrival handler. Retrievers wait
    // on the two conditions with it, so an arrival between their look and their wait is seen.
    std::mutex queueMutex;
    std::mutex stateMutex;                           // guards streamStatus; taken after queueMutex
    std::condition_variable completedCondition;      // with queueMutex
    std::condition_variable partialCondition;        // with queueMutex
    std::atomic<uint32_t> numImageNotifications{1};  // taken by the next start
    uint32_t droppedImages = 0;                      // guarded by queueMutex
    uint32_t consistencyErrors = 0;                  // guarded by queueMutex
    uint32_t skippedFrames = 0;                      // guarded by queueMutex
    uint32_t lastFrameCounter = 0;                   // guarded by queueMutex
    SystemInfo systemInfo;
    // Held by the image-event thread for each delivery, so callbacks run one at a time, also
    // while a stopped stream's thread, being joined, finishes its last one; taken before
    // queueMutex.
    std::mutex imageEventMutex;

  private:
    // What the stream threads need of the settings, copied at the start under queueMutex.
    struct StreamShape {
        uint32_t rows = 0;
        uint32_t cols = 0;
        uint32_t bitsPerPixel = 0;
        PixelFormat pixelFormat = PixelFormat::Mono8;
        uint32_t numNotifications = 1;
        uint32_t imageNotifications = 1;  // as asked for; above 1 callbacks get partial images
        uint32_t numBuffers = 0;
        bool ieee1394 = false;
    };

    // A failure of the connection check passed on as a new record.
    Error CheckConnected();
    bool IsLinuxHost() const;

    // Start helpers.
    Error MakeBufferArray();
    void UndoHardwareStart(const std::shared_ptr<HardwareInterface>& interface);

    // Data path.
    void OnBufferArrived(HALBufferEntry* entry, int32_t status);
    void BuildImage(Image* image, const BufferNotification& notification, const StreamShape& shape);
    // Takes a claim on the entry's fill for an image, when it has a live one not yet claimed by
    // the entry itself.
    static void ClaimForImage(BufferNotification* notification);
    // Drops one claim; the last one hands the buffer back and returns the result.
    static Error DropClaim(const std::shared_ptr<BufferFill>& fill);
    static Error OnImageBufferReleased(uint32_t bufferIndex, std::weak_ptr<Iso> iso,
                                       std::weak_ptr<StreamStatus> status,
                                       std::shared_ptr<HALBufferArray> array);
    // Hands a buffer that no one will see straight back to the hardware layer.
    void HandBack(HALBufferEntry* entry);
    // Drops the claims of queue entries removed without being shown.
    static void DiscardEntries(std::deque<BufferNotification>* queue);
    bool StreamRunning();

    // What the image-event thread waits on and what stops learn from it. The thread holds it,
    // so the thread may outlive the Iso (destroyed from inside its callback) and still find its
    // end.
    struct EventChannel {
        std::mutex mutex;                // guards every field below
        std::condition_variable signal;  // deliveries pending, or the end, for the thread
        std::condition_variable idle;    // a callback returned, for drains waiting on it
        std::weak_ptr<Iso> owner;        // as given by the latest start
        uint64_t stream = 0;             // the latest stream started; callbacks are for it only
        bool accepting = false;          // callbacks of `stream` may still begin
        uint32_t pending = 0;
        bool inCallback = false;
        uint64_t callbacksDone = 0;
        bool end = false;     // asked to end
        bool exited = false;  // has ended: no callback of it runs or will run
    };

    // Image events: one thread per Iso takes the queued deliveries in turn, for as many streams
    // as are started while it lives. Both run with the turn held.
    std::shared_ptr<EventChannel> CurrentChannel();
    void OpenDeliveries(std::weak_ptr<Iso> owner);
    void CloseDeliveries();
    static void EventThreadMain(std::shared_ptr<EventChannel> channel);
    // Whether the calling thread is an image-event thread (of any stream): it waits for no
    // callback, since the one it would wait for may be waiting for it.
    static bool OnImageEventThread();
    // The stop's part after the running check.
    Error StopRunningStream(const IsoStreamParams& params);
    // Gives the interface's stream back when no claim and no running stream need it; with
    // claimMutex_ held.
    void ReleaseIdleClaimLocked();
    void SignalImageEvent();
    // Whether callbacks of `stream` may still begin on the thread of `channel`.
    static bool Delivers(EventChannel& channel, uint64_t stream);
    void DeliverImageEvent(EventChannel& channel, uint64_t stream);

    StreamShape shape_;  // guarded by queueMutex
    // Between the layer's start and the new status: frames may already arrive, and must go
    // straight back rather than be lost.
    std::atomic<bool> starting_{false};

    // What the stop hands to the hardware layer's clean-up, as the start left it; guarded by
    // stateMutex. The stop may run on the thread that closes the interface while the caller's
    // thread changes the settings of the next stream.
    IsoStreamParams runningParams_;

    // The turn (see Turn). Taken before every other lock of the Iso, never by the stream
    // threads; it also guards eventThread_.
    std::mutex turnMutex_;

    // Guards events_ (which the receive thread reads to signal arrivals) and leaving_.
    std::mutex eventMutex_;
    std::shared_ptr<EventChannel> events_;
    // The channel of the thread a stop took away last, for a stop that meets it being joined.
    std::shared_ptr<EventChannel> leaving_;
    // The image-event thread, started by the first start and kept across starts; a stop on a
    // thread that delivers no image takes it away and joins it, once the turn is given back.
    std::thread eventThread_;

    // The interface whose stream this Iso claimed, and the claims not yet given back (starts
    // under way); a running stream keeps the interface claimed as well.
    std::mutex claimMutex_;  // guards claimed_ and claimHolds_; taken before stateMutex
    std::weak_ptr<HardwareInterface> claimed_;
    uint32_t claimHolds_ = 0;
};

}  // namespace Korvex2

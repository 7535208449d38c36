// The data path of the image stream: buffer arrivals from the hardware layer, the queues of
// complete and partial notifications, retrieval with a time-out, images built as views of the
// stream's buffers, the image-event thread that feeds the callback, and the hand-back of each
// buffer once nobody shows it any more.
#include <chrono>
#include <cmath>

#include "library/blocks/Iso.h"
#include "platform/ByteOrder.h"

namespace Korvex2 {

static const char* const kErrorModule = "Iso";

namespace {

constexpr uint32_t kEmbeddedOn = 0x80000000;
constexpr uint32_t kEmbeddedCycleTime = 0x1;
constexpr uint32_t kEmbeddedHeadBytes = 40;
constexpr int64_t kUnixEpochAsFiletime = 116444736000000000LL;  // 1970-01-01 in 100 ns units
constexpr int64_t kFiletimeTicksPerSecond = 10000000;
constexpr uint32_t kMaxPendingEvents = 1u << 20;

// Set for the whole life of an image-event thread.
thread_local bool tImageEventThread = false;

}  // namespace

Iso::~Iso() {
    // The hardware layer delivers to this object: a stream its owner could not stop (the camera
    // changed under it, say) must end before the object goes.
    if (StreamRunning()) {
        Turn turn(*this);
        StopIsoStream(turn);
    }
    std::shared_ptr<EventChannel> channel;
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        channel.swap(events_);
    }
    if (channel) {
        std::lock_guard<std::mutex> lock(channel->mutex);
        channel->end = true;
        channel->signal.notify_all();
    }
    if (eventThread_.joinable()) {
        // Joined even on another stream's callback thread: a delivery holds its Iso, so this
        // thread is inside no callback of this one. On the thread itself (the callback let go of
        // the last owner) it ends by itself once the delivery has returned.
        if (eventThread_.get_id() == std::this_thread::get_id()) {
            eventThread_.detach();
        } else {
            eventThread_.join();
        }
    }
    std::lock_guard<std::mutex> lock(claimMutex_);
    claimHolds_ = 0;
    ReleaseIdleClaimLocked();
}

bool Iso::StreamRunning() {
    std::lock_guard<std::mutex> lock(stateMutex);
    return streamStatus && streamStatus->running;
}

// ---- image events ----

bool Iso::OnImageEventThread() { return tImageEventThread; }

std::shared_ptr<Iso::EventChannel> Iso::CurrentChannel() {
    std::lock_guard<std::mutex> lock(eventMutex_);
    return events_;
}

void Iso::OpenDeliveries(std::weak_ptr<Iso> owner) {
    std::shared_ptr<EventChannel> channel = CurrentChannel();
    if (!eventThread_.joinable()) {
        channel = std::make_shared<EventChannel>();
        {
            std::lock_guard<std::mutex> lock(eventMutex_);
            events_ = channel;
        }
        eventThread_ = std::thread(&Iso::EventThreadMain, channel);
    }
    std::lock_guard<std::mutex> lock(channel->mutex);
    channel->owner = std::move(owner);
    ++channel->stream;
    channel->accepting = true;
    channel->pending = 0;
}

void Iso::CloseDeliveries() {
    std::shared_ptr<EventChannel> channel = CurrentChannel();
    if (!channel) return;
    std::lock_guard<std::mutex> lock(channel->mutex);
    channel->accepting = false;
    channel->pending = 0;
}

Iso::CallbackDrain Iso::DrainCallbacks(const Turn&) {
    CallbackDrain drain;
    if (OnImageEventThread()) return drain;
    const bool running = StreamRunning();
    std::lock_guard<std::mutex> lock(eventMutex_);
    // A thread another stop took away may still be in a callback: that one is waited for too.
    drain.leaving_ = leaving_;
    if (!events_) return drain;
    if (running) {
        // Still running (its stop did not get as far as the stream): only the callback under
        // way is waited for.
        drain.running_ = events_;
        return drain;
    }
    // Idle: the thread goes, and joining it waits for a callback a stop from another stream's
    // callback left running.
    {
        std::lock_guard<std::mutex> channel(events_->mutex);
        events_->end = true;
        events_->signal.notify_all();
    }
    leaving_ = std::move(events_);
    drain.thread_ = std::move(eventThread_);
    return drain;
}

void Iso::CallbackDrain::Wait() {
    if (thread_.joinable()) thread_.join();
    if (leaving_) {
        std::unique_lock<std::mutex> lock(leaving_->mutex);
        leaving_->idle.wait(lock, [this] { return leaving_->exited; });
    }
    if (!running_) return;
    std::unique_lock<std::mutex> lock(running_->mutex);
    if (!running_->inCallback) return;
    // Counted, not looked at: the thread may be inside the next callback before this wakes.
    const uint64_t done = running_->callbacksDone + 1;
    running_->idle.wait(lock, [this, done] { return running_->callbacksDone >= done; });
}

void Iso::SignalImageEvent() {
    std::shared_ptr<EventChannel> channel = CurrentChannel();
    if (!channel) return;
    std::lock_guard<std::mutex> lock(channel->mutex);
    if (!channel->accepting) return;
    if (channel->pending < kMaxPendingEvents) ++channel->pending;
    channel->signal.notify_one();
}

void Iso::EventThreadMain(std::shared_ptr<EventChannel> channel) {
    tImageEventThread = true;
    std::unique_lock<std::mutex> lock(channel->mutex);
    for (;;) {
        channel->signal.wait(lock, [&channel] {
            return channel->end || (channel->accepting && channel->pending > 0);
        });
        if (channel->end) {
            channel->exited = true;
            channel->idle.notify_all();
            return;
        }
        --channel->pending;
        const uint64_t stream = channel->stream;
        std::weak_ptr<Iso> owner = channel->owner;
        lock.unlock();
        if (std::shared_ptr<Iso> iso = owner.lock()) {
            // Held for one delivery: when the callback let go of the last owner, the Iso is
            // destroyed here, after the delivery lock, and the channel says end.
            std::lock_guard<std::mutex> delivery(iso->imageEventMutex);
            iso->DeliverImageEvent(*channel, stream);
        }
        lock.lock();
    }
}

bool Iso::Delivers(EventChannel& channel, uint64_t stream) {
    std::lock_guard<std::mutex> lock(channel.mutex);
    return channel.accepting && channel.stream == stream;
}

void Iso::DeliverImageEvent(EventChannel& channel, uint64_t stream) {
    // A thread taken away by a stop may still hold an event of its stream: it must not take an
    // image of a stream started since.
    if (!Delivers(channel, stream)) return;
    if (CheckConnection() != ErrorType::Ok || !StreamRunning()) return;
    BufferNotification notification;
    StreamShape shape;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        std::deque<BufferNotification>& queue =
            shape_.imageNotifications > 1 ? partialQueue : completedQueue;
        if (queue.empty()) return;
        if (grabMode == GrabMode::LatestImage) {
            notification = std::move(queue.back());
            queue.pop_back();
        } else {
            notification = std::move(queue.front());
            queue.pop_front();
        }
        ClaimForImage(&notification);
        shape = shape_;
    }
    Image image;
    BuildImage(&image, notification, shape);
    ImageEventCallback callback = nullptr;
    void* data = nullptr;
    {
        std::lock_guard<std::mutex> lock(callbackMutex);
        callback = imageCallback;
        data = callbackData;
    }
    if (callback == nullptr) return;
    {
        // Checked again where a stop closes the channel, so a stop that has returned sees no
        // new callback of its stream begin.
        std::lock_guard<std::mutex> lock(channel.mutex);
        if (!channel.accepting || channel.stream != stream) return;
        channel.inCallback = true;
    }
    callback(&image, data);
    {
        std::lock_guard<std::mutex> lock(channel.mutex);
        channel.inCallback = false;
        ++channel.callbacksDone;
        channel.idle.notify_all();
    }
    // The callback may not keep the image: letting it go now hands its buffer back at once,
    // so a stream with few buffers never waits for a later arrival to free one.
}

// ---- arrivals ----

void Iso::BufferArrivedThunk(HALBufferEntry* entry, void* context, int32_t status) {
    if (context == nullptr) return;
    static_cast<Iso*>(context)->OnBufferArrived(entry, status);
}

void Iso::HandBack(HALBufferEntry* entry) {
    std::shared_ptr<HardwareInterface> interface = GetInterface();
    if (interface) interface->RequeueBuffer(entry);
}

void Iso::DiscardEntries(std::deque<BufferNotification>* queue) {
    for (BufferNotification& notification : *queue) {
        if (notification.claimed) DropClaim(notification.fill);
    }
    queue->clear();
}

void Iso::OnBufferArrived(HALBufferEntry* entry, int32_t status) {
    if (entry == nullptr || CheckConnection() != ErrorType::Ok) return;
    bool callbackSet = false;
    {
        std::lock_guard<std::mutex> lock(callbackMutex);
        callbackSet = imageCallback != nullptr;
    }
    bool wakeCompleted = false;
    bool wakePartial = false;
    bool signalEvent = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        const StreamShape& shape = shape_;
        std::shared_ptr<HALBufferArray> array = bufferArray;
        if (!array || entry < array->entries || entry >= array->entries + array->numBuffers) {
            return;  // not a buffer of this stream
        }
        const uint32_t n = shape.numNotifications;
        const uint32_t index = entry->notificationIndex;
        const bool last = index + 1 >= n;
        std::shared_ptr<StreamStatus> current;
        {
            std::lock_guard<std::mutex> state(stateMutex);
            if (streamStatus && streamStatus->running) current = streamStatus;
        }
        if (!current) {
            // Arrived while the stream is starting: nobody will see it, and it must not be lost
            // to the stream. (While stopping, the layer is going down anyway.)
            if (last && starting_) HandBack(entry);
            return;
        }
        const bool partialEvents = callbackSet && shape.imageNotifications > 1;
        BufferNotification notification;
        notification.notificationIndex = index;
        notification.entry = entry;
        notification.status = status;
        notification.arrivalTime = entry->arrivalTime;
        notification.array = array;

        if (!last) {
            partialQueue.push_back(notification);
        } else {
            const uint32_t counter = entry->frameCounter;
            if (shape.ieee1394 && counter != 0 && lastFrameCounter != 0) {
                // Not newer than the last image: a repeat or a late buffer of the ring. A counter
                // far behind means the camera started counting again, and is taken as new.
                const uint32_t behind = lastFrameCounter - counter;
                if (behind <= shape.numBuffers) {
                    HandBack(entry);
                    return;
                }
            }
            if (lastFrameCounter == 0) {
                lastFrameCounter = counter;
            } else if (counter != 0) {
                const uint32_t ahead = counter - lastFrameCounter;
                if (ahead < 0x80000000u) skippedFrames += ahead - 1;
                lastFrameCounter = counter;
            }
            auto fill = std::make_shared<BufferFill>();
            fill->bufferIndex = static_cast<uint32_t>(entry - array->entries);
            fill->iso = self;
            fill->status = current;
            fill->array = array;
            notification.fill = fill;
            if (n >= 2) {
                BufferNotification partial = notification;
                if (partialEvents) {
                    // Callbacks take images from the partial notifications only: this one is
                    // the buffer's single owner.
                    partial.claimed = true;
                    fill->claims.fetch_add(1);
                }
                partialQueue.push_back(partial);
            }
            if (!partialEvents) {
                if (grabMode == GrabMode::LatestImage) {
                    while (!completedQueue.empty()) {
                        BufferNotification older = std::move(completedQueue.front());
                        completedQueue.pop_front();
                        if (older.claimed) DropClaim(older.fill);
                        ++droppedImages;
                    }
                }
                notification.claimed = true;
                fill->claims.fetch_add(1);
                completedQueue.push_back(notification);
            }
        }
        // Bound the partial queue: the newest buffer's notifications in LatestImage, one ring of
        // buffers' worth in QueuedImages (older entries show buffers already refilled).
        if (n >= 2) {
            const size_t keep = grabMode == GrabMode::LatestImage
                                    ? n
                                    : size_t(n) * (shape.numBuffers == 0 ? 1 : shape.numBuffers);
            while (partialQueue.size() > keep) {
                BufferNotification older = std::move(partialQueue.front());
                partialQueue.pop_front();
                if (older.claimed) DropClaim(older.fill);
            }
        }
        if (callbackSet) {
            signalEvent = partialEvents || last;
        } else {
            wakePartial = n >= 2;
            wakeCompleted = last;
            if (wakePartial) partialCondition.notify_all();
            if (wakeCompleted) completedCondition.notify_one();
        }
    }
    if (signalEvent) SignalImageEvent();
}

// ---- buffer claims ----

void Iso::ClaimForImage(BufferNotification* notification) {
    if (!notification->fill || notification->claimed) return;
    uint32_t claims = notification->fill->claims.load();
    while (claims != 0 && !notification->fill->claims.compare_exchange_weak(claims, claims + 1)) {
    }
    notification->claimed = claims != 0;
}

Error Iso::DropClaim(const std::shared_ptr<BufferFill>& fill) {
    if (!fill) return ErrorOk();
    if (fill->claims.fetch_sub(1) != 1) return ErrorOk();
    return OnImageBufferReleased(fill->bufferIndex, fill->iso, fill->status, fill->array);
}

Error Iso::OnImageBufferReleased(uint32_t bufferIndex, std::weak_ptr<Iso> iso,
                                 std::weak_ptr<StreamStatus> status,
                                 std::shared_ptr<HALBufferArray> array) {
    std::shared_ptr<Iso> owner = iso.lock();
    std::shared_ptr<StreamStatus> stream = status.lock();
    if (!owner || !stream) return ErrorOk();
    return owner->RequeueBuffer(bufferIndex, std::move(array));
}

Error Iso::RequeueBuffer(uint32_t bufferIndex, std::shared_ptr<HALBufferArray> array) {
    Error error = CheckConnected();
    if (error != ErrorType::Ok) return error;
    std::shared_ptr<HardwareInterface> interface = GetInterface();
    // Under stateMutex, so a stop that has begun never sees a buffer posted behind it.
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!streamStatus || !streamStatus->running || !interface) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Grab not started.");
    }
    if (!array || bufferIndex >= array->numBuffers) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid buffer index.");
    }
    const HALResult result = interface->RequeueBuffer(&array->entries[bufferIndex]);
    if (result != HalStatus::kOk) {
        return KX2_ERROR(ErrorType::LowLevelFailure,
                         "Low level failure requeueing buffer. Error: 0x%x.", result);
    }
    return ErrorOk();
}

// ---- retrieval ----

Error Iso::RetrieveImage(Image* image) {
    if (image == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid Image object.");
    if (CheckConnection() != ErrorType::Ok || !StreamRunning()) {
        return KX2_ERROR(ErrorType::IsochNotStarted, "Isochronous image transfer is not started.");
    }
    const int32_t timeout = grabTimeout;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
    BufferNotification notification;
    StreamShape shape;
    Error result = ErrorOk();
    {
        std::unique_lock<std::mutex> lock(queueMutex);
        while (completedQueue.empty()) {
            if (!StreamRunning()) {
                return KX2_ERROR(ErrorType::IsochNotStarted,
                                 "Isochronous image transfer is not started.");
            }
            if (timeout == -1) {
                completedCondition.wait(lock);
            } else if (completedCondition.wait_until(lock, deadline) == std::cv_status::timeout &&
                       completedQueue.empty()) {
                return KX2_ERROR(ErrorType::Timeout,
                                 "No buffer arrived within the specified timeout.");
            }
        }
        if (!StreamRunning() || CheckConnection() != ErrorType::Ok) {
            return KX2_ERROR(ErrorType::IsochNotStarted,
                             "Isochronous image transfer is not started.");
        }
        if (grabMode == GrabMode::LatestImage) {
            notification = std::move(completedQueue.back());
            completedQueue.pop_back();
        } else {
            notification = std::move(completedQueue.front());
            completedQueue.pop_front();
        }
        if (notification.status == HalStatus::kImageIncomplete) {
            ++consistencyErrors;
            result = KX2_ERROR(ErrorType::ImageConsistencyError,
                               "There is an image consistency issue with this image.");
        }
        shape = shape_;
    }
    // Built outside the queue lock: the FRAME_INFO read may take a while (GigE), and the
    // arrival handler must not wait for it.
    BuildImage(image, notification, shape);
    return result;
}

Error Iso::RetrievePartialImage(Image* image, uint32_t notificationIndex) {
    if (image == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid Image object.");
    if (CheckConnection() != ErrorType::Ok || !StreamRunning()) {
        return KX2_ERROR(ErrorType::IsochNotStarted, "Isoch not started.");
    }
    const int32_t timeout = grabTimeout;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
    BufferNotification notification;
    StreamShape shape;
    {
        std::unique_lock<std::mutex> lock(queueMutex);
        bool timedOut = false;
        for (;;) {
            if (!StreamRunning())
                return KX2_ERROR(ErrorType::IsochNotStarted, "Isoch not started.");
            // Looks before it waits, so a notification queued before the call is found at once.
            auto matches = [notificationIndex](const BufferNotification& candidate) {
                return candidate.notificationIndex == notificationIndex;
            };
            bool found = false;
            if (grabMode == GrabMode::LatestImage) {
                for (auto it = partialQueue.rbegin(); it != partialQueue.rend(); ++it) {
                    if (!matches(*it)) continue;
                    notification = std::move(*it);
                    partialQueue.erase(std::next(it).base());
                    found = true;
                    break;
                }
            } else {
                for (auto it = partialQueue.begin(); it != partialQueue.end(); ++it) {
                    if (!matches(*it)) continue;
                    notification = std::move(*it);
                    partialQueue.erase(it);
                    found = true;
                    break;
                }
            }
            if (found) break;
            if (timedOut) {
                return KX2_ERROR(ErrorType::Timeout,
                                 "No buffer arrived within the specified timeout.");
            }
            if (timeout == -1) {
                partialCondition.wait(lock);
            } else {
                timedOut = partialCondition.wait_until(lock, deadline) == std::cv_status::timeout;
            }
        }
        ClaimForImage(&notification);
        shape = shape_;
    }
    BuildImage(image, notification, shape);
    return ErrorOk();
}

// ---- images ----

void Iso::BuildImage(Image* image, const BufferNotification& notification,
                     const StreamShape& shape) {
    HALBufferEntry* entry = notification.entry;
    const uint32_t stride =
        static_cast<uint32_t>(std::ceil(float(shape.cols) * float(shape.bitsPerPixel) * 0.125f));
    // Never describe more rows than the buffer holds (packed formats of odd widths can need a
    // little more than the buffer size computed for them).
    uint32_t shownRows = shape.rows;
    if (stride != 0 && uint64_t(shownRows) * stride > entry->size) shownRows = entry->size / stride;
    const uint32_t dataSize = shownRows * stride;
    *image = Image(shownRows, shape.cols, stride, entry->data, dataSize, shape.pixelFormat,
                   bayerTilePattern.load());
    if (notification.fill && notification.claimed) {
        std::shared_ptr<BufferFill> fill = notification.fill;
        if (image->AddReleaseFunction([fill]() { return DropClaim(fill); }) != ErrorType::Ok) {
            DropClaim(fill);
        }
    } else if (notification.array) {
        // Shows a buffer it holds no claim on (an earlier part of it, or a buffer already
        // handed back): its pixels may be refilled, but the memory stays until it lets go.
        std::shared_ptr<HALBufferArray> array = notification.array;
        image->AddReleaseFunction([array]() { return ErrorOk(); });
    }

    ImageEmbeddedInfo embedded;
    ImageTimeStamp stamp;
    uint32_t frameInfo = 0;
    if (ReadRegister(kFrameInfo, &frameInfo) == ErrorType::Ok) {
        const uint32_t head = entry->size < kEmbeddedHeadBytes ? entry->size : kEmbeddedHeadBytes;
        if ((frameInfo & kEmbeddedOn) != 0) {
            uint32_t quadlet = 0;
            for (int bit = 0; bit < ImageEmbeddedInfo::kItemCount; ++bit) {
                if ((frameInfo & (1u << bit)) == 0) continue;
                if (4 * quadlet + 4 <= head) {
                    embedded.words[bit] = kx2platform::LoadBe32(entry->data + 4 * quadlet);
                }
                ++quadlet;
            }
        }
        if ((frameInfo & kEmbeddedCycleTime) != 0 && head >= 4) {
            const uint32_t cycle = kx2platform::LoadBe32(entry->data);
            stamp.cycleSeconds = cycle >> 25;
            stamp.cycleCount = (cycle >> 12) & 0x1FFF;
            stamp.cycleOffset = cycle & 0xFFF;
        }
    }
    const int64_t arrival = notification.arrivalTime;
    if (arrival != 0) {
        stamp.seconds = (arrival - kUnixEpochAsFiletime) / kFiletimeTicksPerSecond;
        stamp.microSeconds =
            static_cast<uint32_t>(arrival / 10 - (arrival / kFiletimeTicksPerSecond) * 1000000);
    }
    image->SetTimeStamp(stamp);
    image->SetMetadata(embedded);
}

}  // namespace Korvex2

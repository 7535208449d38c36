// Image stream start and stop: the buffer array and the notification plan handed to the
// hardware layer, the layer's set-up, start, stop and clean-up, the camera's ISO_EN bit and the
// stream status that every other stream operation consults.
#include <cmath>
#include <cstdlib>
#include <new>

#include "library/blocks/Iso.h"

namespace Korvex2 {

static const char* const kErrorModule = "Iso";

namespace {
constexpr uint32_t kIsoEnableOff = 0;
constexpr const char* kClaimRefused =
    "Isoch has already been started by another Camera object on this camera.";

// Gives back the claim a start took, whatever way it leaves; a stream that runs keeps the
// interface claimed until it stops.
class StartClaim {
  public:
    explicit StartClaim(Iso* iso) : iso_(iso) {}
    ~StartClaim() { iso_->ReleaseStreamClaim(); }
    StartClaim(const StartClaim&) = delete;
    StartClaim& operator=(const StartClaim&) = delete;

  private:
    Iso* iso_;
};
}  // namespace

Error Iso::PlanNotifications(uint32_t bufferSize, uint32_t packetSize, uint32_t requested,
                             bool split, uint32_t* numNotifications, uint32_t* segmentSize) {
    uint32_t n = requested;
    if (split) {
        const uint32_t minimum =
            bufferSize <= kMaxNotificationBytes ? 1 : bufferSize / kMaxNotificationBytes + 2;
        if (minimum > n) n = minimum;
    }
    uint32_t segment = *segmentSize;
    if (n >= 2) {
        const uint32_t packets = packetSize == 0 ? 0 : bufferSize / packetSize;
        if (n > packets) {
            return KX2_ERROR(ErrorType::InvalidParameter,
                             "Number of image notifications exceeds the number of packets.");
        }
        uint32_t k = static_cast<uint32_t>(std::floor(double(packets) / double(n - 1) + 0.5));
        segment = k * packetSize;
        // The first notification covers one packet, so the last stretch is what the segments
        // leave minus that packet; below zero the segments were estimated too long.
        uint32_t last = bufferSize - (n - 2) * segment - packetSize;
        if (last > bufferSize) {
            k -= 1;
            segment = k * packetSize;
        }
        // What the hardware layer actually receives last is the buffer minus the n - 2 full
        // segments before it (its first request already took the first packet out of segment
        // one), so that is what must stay within the limit.
        // The full segments in between are bound by the same limit.
        const uint32_t lastRequest = bufferSize - (n - 2) * segment;
        const bool segmentsTooLong = n >= 3 && segment > kMaxNotificationBytes;
        if (split && (lastRequest > kMaxNotificationBytes || segmentsTooLong)) {
            return KX2_ERROR(
                ErrorType::InvalidParameter,
                "Number of image notifications can not be safely distributed among each image "
                "buffer.");
        }
    }
    *numNotifications = n;
    *segmentSize = segment;
    return ErrorOk();
}

Error Iso::MakeBufferArray() {
    const uint32_t count = streamParams.numBuffers;
    const uint32_t size = streamParams.bufferSize;
    std::shared_ptr<HALBufferArray> array(new (std::nothrow) HALBufferArray{count, nullptr},
                                          &Iso::bufferArrayDeleter);
    if (!array) {
        return KX2_ERROR(ErrorType::MemoryAllocationFailed, "Unable to allocate image buffers.");
    }
    array->entries = static_cast<HALBufferEntry*>(std::calloc(count, sizeof(HALBufferEntry)));
    if (array->entries == nullptr) {
        array->numBuffers = 0;
        return KX2_ERROR(ErrorType::MemoryAllocationFailed, "Unable to allocate image buffers.");
    }
    for (uint32_t i = 0; i < count; ++i) {
        HALBufferEntry& entry = array->entries[i];
        entry.size = size;
        if (libraryAllocatedBuffers) {
            entry.userOwned = 0;
            entry.data = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
            if (entry.data == nullptr) {
                return KX2_ERROR(ErrorType::MemoryAllocationFailed,
                                 "Unable to allocate image buffers.");
            }
        } else {
            entry.userOwned = 1;
            entry.data = userBufferBase + static_cast<size_t>(i) * size;
        }
    }
    std::lock_guard<std::mutex> lock(queueMutex);
    bufferArray = std::move(array);
    return ErrorOk();
}

void Iso::UndoHardwareStart(const std::shared_ptr<HardwareInterface>& interface) {
    CloseDeliveries();
    if (interface) {
        interface->IsoStop();
        interface->IsoCleanup(streamParams);
    }
    std::lock_guard<std::mutex> lock(queueMutex);
    bufferArray.reset();
}

Error Iso::StartIsoStream(ImageEventCallback callback, void* data, std::weak_ptr<Iso> owner) {
    Turn turn(*this);
    return StartIsoStream(turn, callback, data, std::move(owner));
}

Error Iso::StartIsoStream(const Turn&, ImageEventCallback callback, void* data,
                          std::weak_ptr<Iso> owner) {
    Error error = CheckConnected();
    if (error != ErrorType::Ok) return error;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (streamStatus && streamStatus->running) {
            return KX2_ERROR(ErrorType::IsochAlreadyStarted,
                             "Isochronous image transfer has already been started.");
        }
    }
    if (!libraryAllocatedBuffers && userBufferBase == nullptr) {
        return KX2_ERROR(
            ErrorType::InvalidSettings,
            "User Buffers are not set, but camera is trying to start capture using user buffers.");
    }
    // Before ISO_EN is touched: it would switch off the stream another owner runs.
    error = ClaimStream();
    if (error != ErrorType::Ok) return error;
    StartClaim claim(this);
    error = WriteRegister(kIsoEnable, kIsoEnableOff);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error, "Failed to write iso bit.");
    }
    const uint32_t packet = streamParams.packetSize;
    if (packet == 0) {
        return KX2_ERROR(ErrorType::InvalidSettings,
                         "Packet Size is set to 0.  The camera isn't configured properly.");
    }
    streamParams.imageSize = streamParams.bufferSize;
    const uint64_t rounded =
        (uint64_t(streamParams.bufferSize) + packet - 1) / packet * uint64_t(packet);
    if (rounded > 0xFFFFFFFFu) {
        return KX2_ERROR(ErrorType::InvalidSettings, "The image buffer size is too large.");
    }
    streamParams.bufferSize = uint32_t(rounded);
    if (!libraryAllocatedBuffers) {
        // The buffers lie at whole-packet distances in the caller's block, and neither the
        // rounding nor a later change of size or count may carry them past its end.
        const uint64_t needed = rounded * streamParams.numBuffers;
        if (needed > userBufferBytes) {
            return KX2_ERROR(ErrorType::InvalidSettings,
                             "The user buffers hold %llu bytes, but %u buffers of %u bytes need "
                             "%llu.",
                             static_cast<unsigned long long>(userBufferBytes),
                             streamParams.numBuffers, streamParams.bufferSize,
                             static_cast<unsigned long long>(needed));
        }
    }

    error = MakeBufferArray();
    if (error != ErrorType::Ok) {
        std::lock_guard<std::mutex> lock(queueMutex);
        bufferArray.reset();
        return error;
    }

    std::shared_ptr<HardwareInterface> interface = GetInterface();
    const bool split = interface && interface->RequiresBufferSplit();
    uint32_t notifications = 0;
    uint32_t segment = streamParams.notificationSegmentSize;
    error = PlanNotifications(streamParams.bufferSize, packet, numImageNotifications, split,
                              &notifications, &segment);
    if (error != ErrorType::Ok) return error;
    streamParams.numNotifications = notifications;
    streamParams.notificationSegmentSize = segment;

    error = CheckConnected();
    if (error != ErrorType::Ok) return error;
    interface = GetInterface();
    if (!interface) return KX2_ERROR(ErrorType::NotConnected, "No Hardware Interface present.");
    if (streamParams.halSpeed == -1) SetIsoSpeed(BusSpeed::Fastest);

    const HALResult initialised = interface->IsoInit(&streamParams, &Iso::StopFromHal, owner);
    if (initialised == HalStatus::kBandwidthExceeded) {
        return KX2_ERROR(ErrorType::BandwidthExceeded,
                         "Isochronous bandwidth has been exceeded.\n");
    }
    if (initialised != HalStatus::kOk) {
        return KX2_ERROR(ErrorType::LowLevelFailure,
                         "Failed isochronous initialization. Error: 0x%x.", initialised);
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        runningParams_ = streamParams;
    }

    HALBufferArray* buffers = nullptr;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        buffers = bufferArray.get();
        // The stream threads see the settings as they are now.
        shape_.rows = rows;
        shape_.cols = cols;
        shape_.bitsPerPixel = bitsPerPixel;
        shape_.pixelFormat = pixelFormat;
        shape_.numNotifications = notifications;
        shape_.imageNotifications = numImageNotifications;
        shape_.numBuffers = streamParams.numBuffers;
        shape_.ieee1394 = interface->GetInterfaceType() == InterfaceType::Ieee1394;
        DiscardEntries(&completedQueue);
        DiscardEntries(&partialQueue);
        droppedImages = 0;
        consistencyErrors = 0;
        skippedFrames = 0;
        lastFrameCounter = 0;
        self = owner;
    }
    starting_ = true;
    const HALResult started = interface->IsoStart(buffers, &Iso::BufferArrivedThunk, this);
    if (started != HalStatus::kOk) {
        starting_ = false;
        // The set-up holds driver resources (and on GigE a stream port) until it is cleaned up.
        interface->IsoCleanup(streamParams);
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            bufferArray.reset();
        }
        return KX2_ERROR(ErrorType::LowLevelFailure, "Failed isochronous start. Error: 0x%x.",
                         started);
    }

    if (callback != nullptr || data != nullptr) StoreCallback(callback, data);
    OpenDeliveries(owner);

    // From here on a failure takes the hardware stream down again: otherwise it would run on
    // while the state says idle, and no stop could ever reach it.
    error = WriteRegister(kIsoEnable, kIsoEnableOn);
    if (error != ErrorType::Ok) {
        starting_ = false;
        UndoHardwareStart(interface);
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error, "Failed to write iso bit.");
    }
    uint32_t value = 0;
    error = ReadRegister(kIsoEnable, &value);
    if (error != ErrorType::Ok) {
        starting_ = false;
        UndoHardwareStart(interface);
        WriteRegister(kIsoEnable, kIsoEnableOff);
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error, "Failed to read iso bit.");
    }
    if (value != kIsoEnableOn) {
        starting_ = false;
        UndoHardwareStart(interface);
        WriteRegister(kIsoEnable, kIsoEnableOff);
        return KX2_ERROR(ErrorType::IsochStartFailed, "Iso bit was not successfully set.");
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        streamStatus = std::make_shared<StreamStatus>();
    }
    starting_ = false;
    return ErrorOk();
}

Error Iso::StopIsoStream() {
    return InTurnThenDrain([this](const Turn& turn) { return StopIsoStream(turn); });
}

Error Iso::InTurnThenDrain(const std::function<Error(const Turn&)>& steps) {
    CallbackDrain drain;
    Error result;
    {
        Turn turn(*this);
        result = steps(turn);
        drain = DrainCallbacks(turn);
    }
    drain.Wait();
    return result;
}

Error Iso::StopIsoStream(const Turn&) {
    const bool connected = CheckConnection() == ErrorType::Ok;
    if (!connected) return KX2_ERROR(ErrorType::IsochNotStarted, "Isoch not started.");
    IsoStreamParams params;
    {
        // The running check and its clearing are one step, so of two stops that meet (the
        // owner's and the interface's) only one stops the hardware.
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!streamStatus || !streamStatus->running) {
            return KX2_ERROR(ErrorType::IsochNotStarted, "Isoch not started.");
        }
        streamStatus->running = false;
        params = runningParams_;
    }
    // No callback of this stream begins from here on; one under way may still finish.
    CloseDeliveries();
    Error result = StopRunningStream(params);
    // Only now that ISO_EN is off: the next owner's start must not be switched off by it.
    std::lock_guard<std::mutex> lock(claimMutex_);
    ReleaseIdleClaimLocked();
    return result;
}

Error Iso::StopRunningStream(const IsoStreamParams& params) {
    HALResult failure = HalStatus::kOk;
    std::shared_ptr<HardwareInterface> interface = GetInterface();
    if (interface) {
        const HALResult stopped = interface->IsoStop();
        const HALResult cleaned = interface->IsoCleanup(params);
        failure = stopped != HalStatus::kOk ? stopped : cleaned;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        completedCondition.notify_all();
        partialCondition.notify_all();
        bufferArray.reset();  // lives on while images hold it
    }

    const bool stillConnected = interface && CheckConnection() == ErrorType::Ok;
    if (!stillConnected) {
        return KX2_ERROR(ErrorType::IsochStopFailed,
                         "Could not set the ISO register to 0 because no hardware is available.");
    }
    // The camera stops sending whatever the hardware layer answered, and the layer's answer is
    // kept as the cause.
    Error error = WriteRegister(kIsoEnable, kIsoEnableOff);
    if (failure != HalStatus::kOk) {
        Error cause = KX2_ERROR(ErrorType::LowLevelFailure,
                                "Failed to stop the isochronous stream. Error: 0x%x.", failure);
        return KX2_ERROR_CAUSE(
            ErrorType::IsochStopFailed, cause,
            "Could not set the ISO register to 0 because no hardware is available.");
    }
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error, "Could not set Iso bit.");
    }
    return ErrorOk();
}

Error Iso::ClaimStream() {
    std::shared_ptr<HardwareInterface> interface = GetInterface();
    if (!interface) return ErrorOk();  // nothing to claim: the start fails on its own
    std::lock_guard<std::mutex> lock(claimMutex_);
    std::shared_ptr<HardwareInterface> held = claimed_.lock();
    if (held && held != interface) {
        // Connected anew to another interface: the old one's claim goes once nothing needs it.
        ReleaseIdleClaimLocked();
        if (claimed_.lock()) return KX2_ERROR(ErrorType::IsochAlreadyStarted, kClaimRefused);
    }
    if (!interface->ClaimStream(this)) {
        return KX2_ERROR(ErrorType::IsochAlreadyStarted, kClaimRefused);
    }
    claimed_ = interface;
    ++claimHolds_;
    return ErrorOk();
}

void Iso::ReleaseStreamClaim() {
    std::lock_guard<std::mutex> lock(claimMutex_);
    if (claimHolds_ > 0) --claimHolds_;
    ReleaseIdleClaimLocked();
}

void Iso::ReleaseIdleClaimLocked() {
    if (claimHolds_ != 0 || StreamRunning()) return;
    if (std::shared_ptr<HardwareInterface> held = claimed_.lock()) held->ReleaseStream(this);
    claimed_.reset();
}

void Iso::StopFromHal(std::weak_ptr<Iso> owner) {
    // Waits for no callback: the closing thread may be the bus master's, which a callback may
    // be waiting for in a bus-manager call. The owner's next stop, disconnect or destruction
    // waits for the callbacks instead.
    std::shared_ptr<Iso> iso = owner.lock();
    if (!iso) return;
    Turn turn(*iso);
    iso->StopIsoStream(turn);
}

Error Iso::StoreCallback(ImageEventCallback callback, void* data) {
    std::lock_guard<std::mutex> lock(callbackMutex);
    imageCallback = callback;
    callbackData = data;
    return ErrorOk();
}

}  // namespace Korvex2

// Isochronous reception over the 1394/USB drivers: set-up, posting, the receive thread, requeue,
// stop and clean-up.
#include "library/foundation/CamDrvIso.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "library/foundation/CamDrvIsoRecords.h"
#include "library/foundation/CamDrvRecords.h"
#include "library/foundation/Hal1394Usb.h"

namespace Korvex2 {

namespace WinError = kx2platform::WinError;
namespace Record = CamDrvIsoRecord;

namespace {

constexpr uint32_t kChannelSpeedRegister = 0xF0F0060C;
constexpr uint32_t kIsoEnableRegister = 0xF0F00614;
constexpr uint16_t kRegisterSpace = 0xFFFF;
constexpr uint32_t kPacketSizeBandwidthExceeded = 0xFFFFFFFF;

// Guards every record's isoPrivate against a requeue racing the stop that frees it.
std::mutex gStreamMutex;

bool NeedsPacketSize(HALDeviceKind kind) {
    return kind == HALDeviceKind::Ieee1394Imaging || kind == HALDeviceKind::Ieee1394CameraB ||
           kind == HALDeviceKind::Ieee1394Bus;
}

using Clock = std::chrono::steady_clock;

Clock::time_point StopDeadline() {
    return Clock::now() + std::chrono::milliseconds(IsoLimits::kStopDeadlineMs);
}

int MsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Cancels posted chunks and collects their replies until `deadline`, one wait for them all. A
// reply a hung driver still owes then goes with the connection, which the clean-up closes; its
// data never reaches a buffer, since only the receive thread copies and it has ended.
void CancelChunks(kx2platform::DriverHandle* handle, const std::set<uint64_t>& tags,
                  Clock::time_point deadline) {
    for (uint64_t tag : tags) handle->Cancel(tag);
    for (uint64_t tag : tags) {
        kx2platform::DriverReply reply;
        if (!handle->Wait(tag, MsUntil(deadline), &reply)) return;
    }
}

// When the replies of `receiveRequests` cancelled receive requests are given up.
Clock::time_point CancelDeadline(HALDeviceKind kind, uint64_t receiveRequests,
                                 Clock::time_point stopDeadline) {
    const bool slow = kind == HALDeviceKind::UsbCamera || kind == HALDeviceKind::UsbNode;
    const uint64_t perRequest =
        slow ? IsoLimits::kCancelWaitPerRequestMs : IsoLimits::kCancelWaitPerRequestFastMs;
    const auto wait =
        std::chrono::milliseconds(perRequest * std::max<uint64_t>(1, receiveRequests));
    return std::min(stopDeadline, Clock::now() + wait);
}

// One request on an open handle whose answer (into *answer when given) is awaited no longer
// than `deadline`.
uint32_t RequestBy(kx2platform::DriverHandle* handle, uint32_t code,
                   const std::vector<uint8_t>& input, uint32_t outCapacity,
                   Clock::time_point deadline, std::vector<uint8_t>* answer = nullptr) {
    uint64_t tag = 0;
    uint32_t error = handle->Submit(code, input.data(), uint32_t(input.size()), outCapacity, &tag);
    if (error != WinError::kSuccess) return error;
    kx2platform::DriverReply reply;
    if (!handle->Wait(tag, MsUntil(deadline), &reply)) {
        handle->Cancel(tag);
        return WinError::kSemTimeout;
    }
    if (answer != nullptr) *answer = std::move(reply.output);
    return reply.error;
}

// One read of ISO_EN, awaited no longer than `deadline`; false when it failed or timed out.
bool ReadIsoEnableBy(HALDeviceRecord* record, kx2platform::DriverHandle* handle,
                     Clock::time_point deadline, uint32_t* value) {
    const std::vector<uint8_t> read = CamDrvRecord::EncodeAsync(record->nodeAddress, kRegisterSpace,
                                                                kIsoEnableRegister, 1, 0, nullptr);
    std::vector<uint8_t> answer;
    return RequestBy(handle, CAMDRV_IOCTL_ASYNC_READ, read, uint32_t(read.size()), deadline,
                     &answer) == WinError::kSuccess &&
           CamDrvRecord::DecodeAsyncData(answer, 1, value);
}

// Posts every request of a buffer; called under submitMutex. 21 when a chunk cannot be sent
// (the chunks already sent stay outstanding and are cancelled by the stop).
HALResult PostBufferLocked(IsoPrivateInfo* info, HALBufferEntry* entry) {
    auto* buffer = static_cast<IsoBufferRequests*>(entry->halRequests);
    if (buffer == nullptr || info->receiveHandle == nullptr) return HalStatus::kInvalidArgument;
    for (IsoReceiveRequest& request : buffer->requests) {
        request.tags.clear();
        if (request.bytes == 0) continue;  // nothing to receive
        uint32_t done = 0;
        do {
            const uint32_t chunk = std::min(request.bytes - done, IsoLimits::kReceiveChunkBytes);
            const uint32_t flag = done == 0 ? request.flag : Record::kNextRequestFlag;
            std::vector<uint8_t> in =
                Record::EncodeReceive(entry->data + request.offset + done, chunk, flag, info->kind,
                                      info->nodeAddress, info->channel);
            uint64_t tag = 0;
            if (info->receiveHandle->Submit(CAMDRV_IOCTL_ISO_RECEIVE, in.data(),
                                            uint32_t(in.size()), Record::kReceiveBytes + chunk,
                                            &tag) != WinError::kSuccess) {
                return HalCode::kRequestFailed;
            }
            request.tags.push_back(tag);
            info->outstanding.insert(tag);
            done += chunk;
        } while (done < request.bytes);
    }
    return HalStatus::kOk;
}

HALResult PostBuffer(IsoPrivateInfo* info, HALBufferEntry* entry) {
    std::lock_guard<std::mutex> submit(info->submitMutex);
    HALResult result = PostBufferLocked(info, entry);
    if (result != HalStatus::kOk) return result;
    std::lock_guard<std::mutex> lock(info->queueMutex);
    info->pendingQueue.push_back(entry);
    info->queued.notify_one();
    return HalStatus::kOk;
}

std::unique_ptr<IsoBufferRequests> MakeRequests(const HALDeviceRecord& record) {
    const std::vector<uint32_t> sizes = CamDrvIsoRequestBytes(record);
    if (sizes.empty()) return nullptr;
    auto buffer = std::make_unique<IsoBufferRequests>();
    uint32_t offset = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        IsoReceiveRequest request;
        request.offset = offset;
        request.bytes = sizes[i];
        request.flag = i == 0 ? Record::kFirstRequestFlag : Record::kNextRequestFlag;
        offset += sizes[i];
        buffer->requests.push_back(request);
    }
    return buffer;
}

// What one request brought: the status of its first chunk and the time and sequence number of
// its last chunk.
struct RequestOutcome {
    bool ok = false;  // every chunk answered, and some data arrived
    uint32_t firstStatus = 0;
    int64_t arrivalTime = 0;
    uint32_t sequence = 0;
};

// Waits for every chunk of one request; the received bytes are copied into the buffer while
// the stream runs (afterwards they are dropped). False once the transfer has ended.
bool CollectRequest(IsoPrivateInfo* info, HALBufferEntry* entry, const IsoReceiveRequest& request,
                    RequestOutcome* outcome) {
    uint32_t received = 0;
    bool failed = false;
    uint32_t done = 0;
    for (size_t c = 0; c < request.tags.size(); ++c) {
        const uint64_t tag = request.tags[c];
        const uint32_t asked = std::min(request.bytes - done, IsoLimits::kReceiveChunkBytes);
        kx2platform::DriverReply reply;
        while (!info->receiveHandle->Wait(tag, IsoLimits::kReceiveSliceMs, &reply)) {
            if (info->transferEnded) return false;
        }
        {
            std::lock_guard<std::mutex> submit(info->submitMutex);
            info->outstanding.erase(tag);
        }
        Record::ReceiveAnswer answer;
        if (reply.error != WinError::kSuccess ||
            !Record::DecodeReceive(reply.output, asked, &answer)) {
            failed = true;
        } else if (info->running) {
            std::memcpy(entry->data + request.offset + done, answer.data, answer.dataBytes);
            received += answer.dataBytes;
            if (c == 0) outcome->firstStatus = answer.status;
            outcome->arrivalTime = answer.arrivalTime;
            outcome->sequence = answer.sequence;
        }
        done += asked;
    }
    outcome->ok = !failed && received > 0;
    return true;
}

void ReceiveThread(IsoPrivateInfo* info) {
    while (!info->transferEnded) {
        HALBufferEntry* entry = nullptr;
        {
            std::unique_lock<std::mutex> lock(info->queueMutex);
            // No busy wait: a requeue wakes the thread; the slice bounds the look at the flags.
            if (!info->queued.wait_for(lock, std::chrono::milliseconds(IsoLimits::kReceiveSliceMs),
                                       [info] { return !info->pendingQueue.empty(); })) {
                continue;
            }
            entry = info->pendingQueue.front();
            info->pendingQueue.pop_front();
        }
        auto* buffer = static_cast<IsoBufferRequests*>(entry->halRequests);
        entry->notificationIndex = 0;
        bool failed = false;
        uint32_t firstStatus = 0;
        RequestOutcome previous;
        const uint32_t n = uint32_t(buffer->requests.size());
        for (uint32_t i = 0; i < n; ++i) {
            RequestOutcome outcome;
            if (buffer->requests[i].bytes == 0) {
                // An empty request of the plan (never the first) is done with the one before.
                outcome = previous;
            } else if (!CollectRequest(info, entry, buffer->requests[i], &outcome)) {
                return;
            }
            previous = outcome;
            if (i == 0) firstStatus = outcome.firstStatus;
            // After a failed or empty request the rest of the buffer is collected but not
            // reported, and the whole buffer is posted again once all of it is back.
            if (!outcome.ok || !info->running) failed = true;
            if (failed) continue;
            entry->notificationIndex = i;
            entry->arrivalTime = outcome.arrivalTime;
            entry->frameCounter = outcome.sequence;
            const int32_t status = firstStatus == Record::kIncompleteStatus
                                       ? HalStatus::kImageIncomplete
                                       : HalStatus::kOk;
            // After the last notification the buffer belongs to the stream engine.
            info->bufferArrived(entry, info->callbackContext, status);
        }
        if (failed && info->running) PostBuffer(info, entry);
    }
}

// Ends the driver's transfer on an open handle of the device; its answer is not examined.
void StopTransfer(HALDeviceRecord* record, kx2platform::DriverHandle* handle, IsoSetupRecord* setup,
                  Clock::time_point deadline) {
    const std::vector<uint8_t> stop(Record::kStopBytes, 0);
    switch (record->kind) {
        case HALDeviceKind::UsbCamera: {
            // The camera stops sending first; a write that failed leaves nothing to wait for.
            // The write and its read-backs go on the stop's connection so that they, too, keep
            // to the deadline.
            const uint32_t off = 0;
            const std::vector<uint8_t> write = CamDrvRecord::EncodeAsync(
                record->nodeAddress, kRegisterSpace, kIsoEnableRegister, 1, 0, &off);
            if (RequestBy(handle, CAMDRV_IOCTL_ASYNC_WRITE, write, uint32_t(write.size()),
                          deadline) == WinError::kSuccess) {
                for (int i = 0; i < IsoLimits::kIsoEnableReadBacks; ++i) {
                    uint32_t value = 1;
                    if (!ReadIsoEnableBy(record, handle, deadline, &value) || value == 0 ||
                        MsUntil(deadline) <= IsoLimits::kIsoEnableReadBackPauseMs) {
                        break;
                    }
                    std::this_thread::sleep_for(
                        std::chrono::milliseconds(IsoLimits::kIsoEnableReadBackPauseMs));
                }
            }
            RequestBy(handle, CAMDRV_IOCTL_ISO_STOP, stop, 0, deadline);
            break;
        }
        case HALDeviceKind::Ieee1394Bus:
        case HALDeviceKind::UsbNode:
            RequestBy(handle, CAMDRV_IOCTL_ISO_STOP_LISTEN,
                      setup != nullptr ? setup->listenRequest
                                       : std::vector<uint8_t>(Record::kListenBytes, 0),
                      0, deadline);
            break;
        default:
            if (RequestBy(handle, CAMDRV_IOCTL_ISO_STOP, stop, 0, deadline) != WinError::kSuccess &&
                setup != nullptr && setup->receiveHandle && setup->listenPosted) {
                setup->receiveHandle->Cancel(setup->listenTag);
            }
            break;
    }
}

void FreeSetup(HALDeviceRecord* record, IsoSetupRecord* setup) {
    if (setup == nullptr) return;
    // Closing the connection right after drops the listen's reply, so none is waited for.
    if (setup->receiveHandle && setup->listenPosted) setup->receiveHandle->Cancel(setup->listenTag);
    if (record->isoSetup == setup) {
        record->isoSetup = nullptr;
        record->isoReceiveHandle = nullptr;
    }
    delete setup;
}

}  // namespace

// The set-up proper; on failure its caller releases the set-up record.
static HALResult SetUpStream(HALDeviceRecord* record, IsoStreamParams* params,
                             IsoSetupRecord* setup) {
    setup->startRequest = Record::EncodeStart(*params, record->kind, record->nodeAddress,
                                              record->bandwidthAllocation);
    if (NeedsPacketSize(record->kind)) {
        if (params->packetSize == 0) return HalCode::kFailed;
        if (params->packetSize == kPacketSizeBandwidthExceeded) {
            return HalStatus::kBandwidthExceeded;
        }
    }
    CamDrvHandle device = CamDrvOpen(record->devicePath);
    if (!device) return HalCode::kOpenFailed;
    std::vector<uint8_t> answer;
    if (CamDrvRequest(device.get(), CAMDRV_IOCTL_ISO_SETUP, setup->startRequest,
                      Record::kStartBytes, &answer) != WinError::kSuccess) {
        return HalCode::kRequestFailed;
    }
    uint32_t channel = 0, refused = 0;
    if (!Record::DecodeStartAnswer(answer, &channel, &refused)) return HalCode::kRequestFailed;
    setup->startRequest = answer;

    setup->receiveHandle = CamDrvOpen(record->devicePath);
    if (!setup->receiveHandle) return HalCode::kFailed;
    setup->listenRequest = Record::EncodeListen(record->kind, record->nodeAddress, channel);
    // Stays pending while the stream lives; its immediate answer is not examined.
    setup->listenPosted =
        setup->receiveHandle->Submit(CAMDRV_IOCTL_ISO_LISTEN, setup->listenRequest.data(),
                                     Record::kListenBytes, Record::kListenBytes,
                                     &setup->listenTag) == WinError::kSuccess;

    record->isoReceiveHandle = setup->receiveHandle.get();
    record->isoChannel = channel;
    const uint32_t packet = params->packetSize == 0 ? 1 : params->packetSize;
    record->isoBufferBytes =
        uint32_t((uint64_t(params->bufferSize) + packet - 1) / packet * packet);
    record->isoPacketSize = params->packetSize;
    record->isoSegmentSize = params->notificationSegmentSize;
    record->isoNotifications = params->numNotifications;

    if (refused != 0) {
        StopTransfer(record, device.get(), setup, StopDeadline());
        return HalCode::kFailed;
    }
    HALSpeed fastest = HALSpeed::S400;
    HALResult result = CamDrvGetMaxSpeed(record, &fastest);
    uint32_t value = 0;
    if (result == HalStatus::kOk &&
        !Record::ChannelSpeedValue(channel, params->halSpeed, fastest, &value)) {
        result = HalStatus::kInvalidArgument;
    }
    if (result == HalStatus::kOk) {
        result = CamDrvWriteQuadlet(record, kChannelSpeedRegister, kRegisterSpace, value, false);
    }
    if (result != HalStatus::kOk) {
        StopTransfer(record, device.get(), setup, StopDeadline());
        return result;
    }
    return HalStatus::kOk;
}

std::vector<uint32_t> CamDrvIsoRequestBytes(const HALDeviceRecord& record) {
    const uint32_t n = record.isoNotifications == 0 ? 1 : record.isoNotifications;
    const uint64_t total = record.isoBufferBytes;
    const uint64_t packet = record.isoPacketSize;
    const uint64_t segment = record.isoSegmentSize;
    std::vector<uint32_t> sizes;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        int64_t bytes;
        if (n == 1) {
            bytes = int64_t(total);
        } else if (i == 0) {
            bytes = int64_t(packet);
        } else if (i == 1) {
            bytes = int64_t(segment) - int64_t(packet);
        } else if (i == n - 1) {
            bytes = int64_t(total) - int64_t(n - 2) * int64_t(segment);
        } else {
            bytes = int64_t(segment);
        }
        if (bytes < 0 || (bytes == 0 && i == 0)) return {};
        sizes.push_back(uint32_t(bytes));
        sum += uint64_t(bytes);
    }
    if (sum != total) return {};
    return sizes;
}

HALResult CamDrvIsoInit(HALDeviceRecord* record, IsoStreamParams* params) {
    if (record == nullptr || params == nullptr) return HalStatus::kInvalidArgument;
    // One stream per record: every Camera object on a camera shares its record, and a set-up
    // belongs to the stream that made it until that stream cleans it up (its receive thread
    // uses the set-up's connection).
    if (record->isoSetup != nullptr || record->isoPrivate != nullptr) {
        params->halStreamHandle = nullptr;
        return HalCode::kFailed;
    }
    auto* setup = new IsoSetupRecord();
    params->halStreamHandle = setup;
    record->isoSetup = setup;
    const HALResult result = SetUpStream(record, params, setup);
    if (result != HalStatus::kOk) {
        // Nothing of a failed set-up stays behind: the stream engine does not clean it up.
        FreeSetup(record, setup);
        params->halStreamHandle = nullptr;
    }
    return result;
}

HALResult CamDrvIsoStart(HALDeviceRecord* record, HALBufferArray* buffers,
                         BufferArrivedFunction bufferArrived, void* callbackContext) {
    if (record == nullptr || buffers == nullptr || bufferArrived == nullptr) {
        return HalStatus::kInvalidArgument;
    }
    auto* setup = record->isoSetup;
    if (setup == nullptr || !setup->receiveHandle || record->isoPrivate != nullptr) {
        return HalCode::kFailed;
    }
    auto info = std::make_unique<IsoPrivateInfo>();
    info->receiveHandle = setup->receiveHandle.get();
    info->numBuffers = buffers->numBuffers;
    info->entries = buffers->entries;
    info->bufferArrived = bufferArrived;
    info->callbackContext = callbackContext;
    info->notificationsPerBuffer = record->isoNotifications;
    info->kind = record->kind;
    info->nodeAddress = record->nodeAddress;
    info->channel = record->isoChannel;
    HALResult result = HalStatus::kOk;
    for (uint32_t i = 0; i < buffers->numBuffers && result == HalStatus::kOk; ++i) {
        HALBufferEntry* entry = &buffers->entries[i];
        std::unique_ptr<IsoBufferRequests> requests = MakeRequests(*record);
        if (!requests || entry->size < record->isoBufferBytes || entry->data == nullptr) {
            result = HalStatus::kInvalidArgument;
            break;
        }
        entry->halReserved = 0;
        entry->halRequests = requests.get();
        info->requests.push_back(std::move(requests));
        result = PostBuffer(info.get(), entry) == HalStatus::kOk ? HalStatus::kOk
                                                                 : HalCode::kRequestFailed;
    }
    if (result != HalStatus::kOk) {
        // Nothing may stay posted into buffers the stream engine is about to free.
        const auto deadline = CancelDeadline(
            record->kind, uint64_t(buffers->numBuffers) * record->isoNotifications, StopDeadline());
        CancelChunks(info->receiveHandle, info->outstanding, deadline);
        for (uint32_t i = 0; i < buffers->numBuffers; ++i)
            buffers->entries[i].halRequests = nullptr;
        return result;
    }
    IsoPrivateInfo* raw = info.get();
    {
        std::lock_guard<std::mutex> lock(gStreamMutex);
        record->isoPrivate = info.release();
    }
    raw->thread = std::thread(ReceiveThread, raw);
    return HalStatus::kOk;
}

HALResult CamDrvRequeueBuffer(HALDeviceRecord* record, HALBufferEntry* entry) {
    if (record == nullptr || entry == nullptr) return HalStatus::kInvalidArgument;
    std::lock_guard<std::mutex> lock(gStreamMutex);
    IsoPrivateInfo* info = record->isoPrivate;
    if (info == nullptr || !info->running) return HalCode::kFailed;
    if (entry < info->entries || entry >= info->entries + info->numBuffers) {
        return HalStatus::kInvalidArgument;
    }
    return PostBuffer(info, entry);
}

HALResult CamDrvIsoStop(HALDeviceRecord* record) {
    if (record == nullptr) return HalStatus::kInvalidArgument;
    // One deadline for everything below: the stop holds the interface.
    const Clock::time_point deadline = StopDeadline();
    IsoPrivateInfo* info = nullptr;
    {
        std::lock_guard<std::mutex> lock(gStreamMutex);
        info = record->isoPrivate;
        if (info != nullptr) info->running = false;
    }
    HALResult result = HalStatus::kOk;
    CamDrvHandle device = CamDrvOpen(record->devicePath);
    if (device) {
        StopTransfer(record, device.get(), record->isoSetup, deadline);
    } else {
        // The device is gone; this side is still taken down.
        result = HalCode::kOpenFailed;
    }
    if (info == nullptr) return result;
    info->transferEnded = true;
    if (info->thread.joinable()) info->thread.join();
    {
        std::lock_guard<std::mutex> lock(info->queueMutex);
        info->pendingQueue.clear();
    }
    std::set<uint64_t> outstanding;
    {
        std::lock_guard<std::mutex> submit(info->submitMutex);
        outstanding.swap(info->outstanding);
    }
    CancelChunks(
        info->receiveHandle, outstanding,
        CancelDeadline(record->kind, uint64_t(info->numBuffers) * info->notificationsPerBuffer,
                       deadline));
    for (uint32_t i = 0; i < info->numBuffers; ++i) info->entries[i].halRequests = nullptr;
    {
        std::lock_guard<std::mutex> lock(gStreamMutex);
        record->isoPrivate = nullptr;
    }
    delete info;
    return result;
}

bool CamDrvIsoReceiving(HALDeviceRecord* record) {
    if (record == nullptr) return false;
    std::lock_guard<std::mutex> lock(gStreamMutex);
    return record->isoPrivate != nullptr;
}

HALResult CamDrvIsoCleanup(HALDeviceRecord* record, IsoStreamParams params) {
    if (record == nullptr) return HalStatus::kInvalidArgument;
    auto* setup = static_cast<IsoSetupRecord*>(params.halStreamHandle);
    // Only the set-up of these parameters is freed, and not while its stream still receives.
    if (setup == nullptr || setup != record->isoSetup) return HalStatus::kOk;
    if (record->isoPrivate != nullptr) return HalCode::kFailed;
    FreeSetup(record, setup);
    return HalStatus::kOk;
}

}  // namespace Korvex2

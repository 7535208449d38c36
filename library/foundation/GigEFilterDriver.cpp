// GigE filter-driver client over the driver stand-in: configuration, queued buffers, frame waits
// and per-thread failure codes.
#include "library/foundation/GigEFilterDriver.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/DriverIo.h"

namespace Korvex2 {

namespace {

using kx2platform::DriverHandle;
using kx2platform::DriverReply;

constexpr uint32_t kKindBuffer = 1;
constexpr uint32_t kKindWait = 2;
constexpr int kCancelCollectMs = 1000;  // how long Close waits for each cancelled request
// A driver that cannot take a buffer answers its request at once with an error; one that takes
// it keeps the request until a frame or a cancel. This long is "at once" for the answer to a
// queued buffer (the driver's own thread, on the same machine).
constexpr int kQueueAnswerMs = 20;
// A frame wait looks at the queued buffers' answers this often, so a buffer the driver gives up
// ends the wait without it sitting out its time.
constexpr int kBufferLookMs = 50;
constexpr size_t kStatusOffset = 8;
constexpr size_t kInformationOffset = 12;

// The library's critical section guards only the failure-code map.
std::mutex& FailureMutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<std::thread::id, uint32_t>& FailureMap() {
    static std::map<std::thread::id, uint32_t> failures;
    return failures;
}
std::mutex& InitMutex() {
    static std::mutex mutex;
    return mutex;
}
int initCount = 0;  // guarded by InitMutex()

void SetFailure(uint32_t code) {
    std::lock_guard<std::mutex> lock(FailureMutex());
    FailureMap()[std::this_thread::get_id()] = code;
}

int Fail(uint32_t code) {
    SetFailure(code);
    return 0;
}

std::string DevicePath() {
    return kx2platform::DeviceClassFolder(kFilterDriverClass) + "/" + kFilterDriverName;
}

struct Request {
    uint32_t kind;
    uint64_t tag;
    uint8_t* buffer;  // kind 1: the caller's image buffer
    uint32_t size;
    // Kind 1: the driver took the buffer with a completed answer, so there is nothing to cancel.
    bool answered;
};

}  // namespace

struct BRDLNXClient {
    std::unique_ptr<DriverHandle> device;
    bool waitPending = false;  // a wait request is still with the driver from a timed-out call
    uint64_t waitTag = 0;
    // Every request handed to the driver and not yet consumed, in the order issued; a buffer the
    // driver took with a completed answer stays here while it is the driver's. Changed by the
    // queue, wait and close entry points, which are not called at the same time for one client.
    std::vector<Request> pendingRequests;
};

int BRDLNXInit() {
    std::lock_guard<std::mutex> lock(InitMutex());
    ++initCount;
    return 1;
}

int BRDLNXFini() {
    std::lock_guard<std::mutex> lock(InitMutex());
    if (initCount > 0) --initCount;
    return 1;
}

uint32_t BRDLNXGetFailure() {
    std::lock_guard<std::mutex> lock(FailureMutex());
    auto it = FailureMap().find(std::this_thread::get_id());
    return it == FailureMap().end() ? FilterFailure::kNone : it->second;
}

int BRDLNXIsDriverPresent() {
    SetFailure(FilterFailure::kNone);
    uint32_t error = 0;
    std::unique_ptr<DriverHandle> device = DriverHandle::Open(DevicePath(), &error);
    return device ? 1 : Fail(FilterFailure::kOpen);
}

int BRDLNXOpen(const uint8_t configuration[kFilterConfigSize], BRDLNXClient** client) {
    SetFailure(FilterFailure::kNone);
    if (client == nullptr || configuration == nullptr) return Fail(FilterFailure::kOpen);
    auto made = std::make_unique<BRDLNXClient>();
    uint32_t error = 0;
    made->device = DriverHandle::Open(DevicePath(), &error);
    if (!made->device) return Fail(FilterFailure::kOpen);
    // The stand-in's connection delivers completions itself: no separate port to make.
    if (made->device->Ioctl(kFilterConfigure, configuration, kFilterConfigSize, nullptr, 0,
                            nullptr) != kx2platform::WinError::kSuccess) {
        return Fail(FilterFailure::kConfigure);
    }
    *client = made.release();
    return 1;
}

int BRDLNXClose(BRDLNXClient* client) {
    SetFailure(FilterFailure::kNone);
    if (client == nullptr) return 1;
    std::unique_ptr<BRDLNXClient> owned(client);
    // The driver may still write into a queued buffer until its request is cancelled and
    // collected, so every request is collected before the client (and the caller's buffers)
    // can go.
    for (const Request& request : owned->pendingRequests) {
        if (request.answered) continue;
        if (owned->device->Cancel(request.tag) == kx2platform::WinError::kSuccess) {
            DriverReply reply;
            owned->device->Wait(request.tag, kCancelCollectMs, &reply);
        }
    }
    owned->pendingRequests.clear();
    owned->device.reset();
    return 1;
}

int BRDLNXPutBuffer(BRDLNXClient* client, uint8_t* buffer, uint32_t size) {
    SetFailure(FilterFailure::kNone);
    if (client == nullptr || buffer == nullptr) return Fail(FilterFailure::kQueueBuffer);
    uint8_t address[8];
    kx2platform::StoreLe64(address, reinterpret_cast<uintptr_t>(buffer));
    uint64_t tag = 0;
    if (client->device->Submit(kFilterQueueBuffer, address, sizeof(address), size, &tag) !=
        kx2platform::WinError::kSuccess) {
        return Fail(FilterFailure::kQueueBuffer);
    }
    // Accepted when it completes at once or stays pending; refused when the driver answers at
    // once with an error.
    DriverReply reply;
    const bool answered = client->device->Wait(tag, kQueueAnswerMs, &reply);
    if (answered && reply.error != kx2platform::WinError::kSuccess) {
        return Fail(FilterFailure::kQueueBuffer);
    }
    client->pendingRequests.push_back({kKindBuffer, tag, buffer, size, answered});
    return 1;
}

namespace {

void Forget(BRDLNXClient* client, uint64_t tag) {
    auto& pending = client->pendingRequests;
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [tag](const Request& r) { return r.tag == tag; }),
                  pending.end());
}

const Request* QueuedBuffer(const BRDLNXClient* client, uint64_t address) {
    for (const Request& request : client->pendingRequests) {
        if (request.kind == kKindBuffer && reinterpret_cast<uintptr_t>(request.buffer) == address) {
            return &request;
        }
    }
    return nullptr;
}

// Takes in the answers that queued buffers have got meanwhile. A buffer the driver completes
// stays the driver's; one it completes with an error (it gave the buffer up, or it went away) is
// no longer queued, and that is a failure of the driver: true.
bool BufferGivenUp(BRDLNXClient* client) {
    for (auto it = client->pendingRequests.begin(); it != client->pendingRequests.end(); ++it) {
        if (it->kind != kKindBuffer || it->answered) continue;
        DriverReply reply;
        if (!client->device->Wait(it->tag, 0, &reply)) continue;
        if (reply.error == kx2platform::WinError::kSuccess) {
            it->answered = true;
            continue;
        }
        client->pendingRequests.erase(it);
        return true;
    }
    return false;
}

uint32_t LargestQueuedBuffer(const BRDLNXClient* client) {
    uint32_t largest = 0;
    for (const Request& request : client->pendingRequests) {
        if (request.kind == kKindBuffer) largest = std::max(largest, request.size);
    }
    return largest;
}

}  // namespace

int BRDLNXWaitForBuffer(BRDLNXClient* client, uint32_t milliseconds, void** buffer,
                        uint32_t* status, uint8_t information[kFilterFrameInfoSize]) {
    SetFailure(FilterFailure::kNone);
    if (client == nullptr || buffer == nullptr || status == nullptr || information == nullptr) {
        return Fail(FilterFailure::kWait);
    }
    if (!client->waitPending) {
        // The completion carries the answer and then the frame's bytes, which the client copies
        // into the buffer the answer names.
        uint32_t capacity = kFilterAnswerSize + LargestQueuedBuffer(client);
        uint64_t tag = 0;
        if (client->device->Submit(kFilterWaitForFrame, nullptr, 0, capacity, &tag) !=
            kx2platform::WinError::kSuccess) {
            return Fail(FilterFailure::kWait);
        }
        client->pendingRequests.push_back({kKindWait, tag, nullptr, 0, false});
        client->waitTag = tag;
        client->waitPending = true;
    }
    DriverReply reply;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::min<uint32_t>(milliseconds, 0x7FFFFFFF));
    for (;;) {
        // The wait request stays with the driver for the next call in either case.
        if (BufferGivenUp(client)) return Fail(FilterFailure::kWait);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (client->device->Wait(client->waitTag,
                                 int(std::max<int64_t>(0, std::min<int64_t>(left, kBufferLookMs))),
                                 &reply)) {
            break;
        }
        if (left <= kBufferLookMs) return Fail(FilterFailure::kTimeout);
    }
    // The request has completed either way: it is no longer the driver's.
    client->waitPending = false;
    Forget(client, client->waitTag);
    if (reply.error != kx2platform::WinError::kSuccess &&
        reply.error != kx2platform::WinError::kOperationAborted) {
        return Fail(FilterFailure::kWait);
    }
    if (reply.output.size() < kInformationOffset + kFilterFrameInfoSize) {
        return Fail(FilterFailure::kWait);
    }
    const uint64_t address = kx2platform::LoadLe64(reply.output.data());
    const Request* queued = QueuedBuffer(client, address);
    if (queued == nullptr)
        return Fail(FilterFailure::kWait);  // never hand out a stranger's pointer
    size_t carried =
        reply.output.size() > kFilterAnswerSize ? reply.output.size() - kFilterAnswerSize : 0;
    size_t frameBytes = std::min<size_t>(carried, queued->size);
    if (frameBytes > 0) {
        std::memcpy(queued->buffer, reply.output.data() + kFilterAnswerSize, frameBytes);
    }
    *buffer = queued->buffer;
    *status = kx2platform::LoadLe32(reply.output.data() + kStatusOffset);
    std::memcpy(information, reply.output.data() + kInformationOffset, kFilterFrameInfoSize);
    return 1;
}

int BRDLNXRequeueBuffer(BRDLNXClient* client, uint8_t* buffer) {
    SetFailure(FilterFailure::kNone);
    if (client == nullptr) return Fail(FilterFailure::kRequeue);
    uint8_t address[8];
    kx2platform::StoreLe64(address, reinterpret_cast<uintptr_t>(buffer));
    if (client->device->Ioctl(kFilterRequeueBuffer, address, sizeof(address), nullptr, 0,
                              nullptr) != kx2platform::WinError::kSuccess) {
        return Fail(FilterFailure::kRequeue);
    }
    return 1;
}

}  // namespace Korvex2

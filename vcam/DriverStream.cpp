// The 1394/USB image stream of the virtual camera over the driver stand-in.
#include "vcam/DriverStream.h"

#include <algorithm>
#include <chrono>

#include "platform/ByteOrder.h"
#include "vcam/GigEStream.h"

namespace kx2vcam {

namespace {
namespace WinError = kx2platform::WinError;
using kx2platform::LoadLe32;
using kx2platform::StoreLe32;
using kx2platform::StoreLe64;

// The drivers' stream requests.
constexpr uint32_t kIsoStop = 0x222100;
constexpr uint32_t kIsoReceive = 0x222126;
constexpr uint32_t kIsoSetup = 0x22212C;
constexpr uint32_t kIsoStopListen = 0x222140;
constexpr uint32_t kIsoListen = 0x22215C;
// The set-up input must hold at least this many bytes, so the echoed reply has room for the
// channel at offset 4 and the refusal word at offset 128.
constexpr uint32_t kSetupBytes = 176;
// Each receive request starts with a record of this many bytes: the flag at 28 and the byte count
// at 32 are read from it, and its answer reuses it for the timestamp at 0, the frame at 24 and the
// status at 40, followed by the image bytes.
constexpr uint32_t kReceiveBytes = 48;
constexpr uint32_t kFirstOfBuffer = 3;  // a receive request that starts an image
constexpr uint32_t kIncomplete = 23;
constexpr uint32_t kIsoEnable = 0x614;
constexpr uint32_t kIsoOn = 0x80000000;
constexpr uint16_t kRegisterSpace = 0xFFFF;
constexpr int64_t kUnixEpochAsFiletime = 116444736000000000LL;

// The current wall-clock time as a count of 100-nanosecond ticks: microseconds since the Unix
// epoch times 10, plus the epoch's offset in those ticks.
int64_t FiletimeNow() {
    using namespace std::chrono;
    const int64_t us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return kUnixEpochAsFiletime + us * 10;
}
}  // namespace

// Lets a request that the face is already handing over finish before the stream goes away.
struct DriverStreamGuard {
    std::mutex mutex;  // guards stream
    DriverStream* stream = nullptr;
};

// Both hooks capture the shared guard rather than this, so a call the face makes after the stream
// has gone finds a null stream and does nothing; the sending thread starts only once the handler
// is registered.
DriverStream::DriverStream(DriverFace& face, CameraModel& camera, Options options)
    : face_(face), camera_(camera), options_(options) {
    auto guard = std::make_shared<DriverStreamGuard>();
    guard->stream = this;
    guard_ = guard;
    face_.SetPendingHandler(
        [guard](const kx2platform::DriverRequest& request, kx2platform::DriverReply* reply,
                bool* pending) {
            std::lock_guard<std::mutex> lock(guard->mutex);
            return guard->stream != nullptr && guard->stream->Handle(request, reply, pending);
        },
        [guard](uint64_t connection, uint64_t tag) {
            std::lock_guard<std::mutex> lock(guard->mutex);
            if (guard->stream != nullptr) guard->stream->OnCancel(connection, tag);
        });
    thread_ = std::thread(&DriverStream::Run, this);
}

DriverStream::~DriverStream() {
    {
        // First, so a request hanging in Handle (which holds the guard) lets go.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
    }
    // From here no new request reaches the stream; nulling the guard under its mutex waits for a
    // call already inside Handle or OnCancel, and only after that is the thread joined.
    face_.SetPendingHandler(nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(guard_->mutex);
        guard_->stream = nullptr;
    }
    thread_.join();
}

void DriverStream::SetImageSize(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    options_.imageSize = bytes;
}

void DriverStream::SetFrameInterval(int milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    options_.frameIntervalMs = milliseconds;
}

void DriverStream::RefuseNextSetup() {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseNext_ = true;
}

void DriverStream::IncompleteNext(int frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    incompleteNext_ = frames;
}

void DriverStream::Hang(bool hang) {
    std::lock_guard<std::mutex> lock(mutex_);
    hang_ = hang;
    wake_.notify_all();
}

size_t DriverStream::PendingReceives() {
    std::lock_guard<std::mutex> lock(mutex_);
    return receives_.size();
}

uint32_t DriverStream::Setups() {
    std::lock_guard<std::mutex> lock(mutex_);
    return setups_;
}

uint32_t DriverStream::Stops() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stops_;
}

std::vector<uint8_t> DriverStream::LastSetup() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastSetup_;
}

uint8_t DriverStream::PatternByte(uint32_t frame, uint32_t offset) {
    return GigEStream::PatternByte(frame, offset);
}

bool DriverStream::Handle(const kx2platform::DriverRequest& request,
                          kx2platform::DriverReply* reply, bool* pending) {
    // Runs on the face's serving thread with the guard's mutex held, and takes mutex_ for all
    // state; it returns false only for codes it does not know, which leaves them to the face.
    std::unique_lock<std::mutex> lock(mutex_);
    if (hang_) {
        // The device's only serving thread is stuck here, so nothing else is answered.
        wake_.wait_for(lock, std::chrono::milliseconds(kMaxHangMs),
                       [this] { return stopping_ || !hang_; });
    }
    // Every request taken defaults to success; the cases below overwrite the error when they
    // refuse.
    reply->error = WinError::kSuccess;
    switch (request.code) {
        case kIsoSetup: {
            if (request.input.size() < kSetupBytes) {
                reply->error = WinError::kInvalidParameter;
                return true;
            }
            ++setups_;
            lastSetup_ = request.input;
            // The reply echoes the host's set-up with the granted channel at offset 4.
            reply->output = request.input;
            StoreLe32(&reply->output[4], options_.channel);
            // A refusal writes 1 at offset 128 and leaves transferOn_ as it was, so this set-up
            // does not turn the transfer on.
            if (refuseNext_) {
                refuseNext_ = false;
                StoreLe32(&reply->output[128], 1);
            } else {
                transferOn_ = true;
            }
            return true;
        }
        case kIsoListen:
            // A listen is answered only by a stop, which aborts it, or is dropped by a cancel.
            listens_.emplace_back(request.connection, request.tag);
            *pending = true;
            return true;
        case kIsoReceive: {
            if (request.input.size() < kReceiveBytes) {
                reply->error = WinError::kInvalidParameter;
                return true;
            }
            Receive receive;
            receive.connection = request.connection;
            receive.tag = request.tag;
            receive.flag = LoadLe32(&request.input[28]);
            receive.bytes = LoadLe32(&request.input[32]);
            // The answer is the 48-byte record followed by up to `bytes` of image, so the host's
            // output must hold both: 4096 bytes need a capacity of at least 4144. The sum is taken
            // in 64 bits so a huge count cannot wrap.
            if (uint64_t(receive.bytes) + kReceiveBytes > request.outputCapacity) {
                reply->error = WinError::kInvalidParameter;
                return true;
            }
            // Receives before any set-up, or after a stop, fail at once instead of waiting.
            if (!transferOn_) {
                reply->error = WinError::kGenFailure;
                return true;
            }
            receive.record.assign(request.input.begin(), request.input.begin() + kReceiveBytes);
            receives_.push_back(std::move(receive));
            *pending = true;
            return true;
        }
        // Both stop codes end the transfer and abort every pending receive and listen; the aborts
        // go into outbox_ for the sending thread to deliver without mutex_, while the stop itself
        // is answered at once with success.
        case kIsoStop:
        case kIsoStopListen:
            ++stops_;
            transferOn_ = false;
            AbortLocked(&outbox_);
            wake_.notify_all();
            return true;
        default:
            return false;
    }
}

// Removes the cancelled request from both queues, so no later frame or stop answers it.
void DriverStream::OnCancel(uint64_t connection, uint64_t tag) {
    std::lock_guard<std::mutex> lock(mutex_);
    receives_.erase(std::remove_if(receives_.begin(), receives_.end(),
                                   [&](const Receive& r) {
                                       return r.connection == connection && r.tag == tag;
                                   }),
                    receives_.end());
    listens_.erase(std::remove(listens_.begin(), listens_.end(), std::make_pair(connection, tag)),
                   listens_.end());
}

// The camera must be present and bit 31 of its ISO-enable register set; with the default
// commandBase that register sits at 0xF0F00614 in space 0xFFFF.
bool DriverStream::IsoEnabled() {
    return camera_.IsPresent() &&
           (camera_.PeekQuadlet(kRegisterSpace, options_.commandBase + kIsoEnable) & kIsoOn) != 0;
}

// Builds the answer from the host's own 48-byte record and then appends the image bytes this
// request got, which may be none.
void DriverStream::CompleteLocked(Receive&& receive, uint32_t status, uint32_t frame,
                                  std::vector<Completion>* done) {
    Completion completion{receive.connection, receive.tag, {}};
    std::vector<uint8_t>& out = completion.reply.output;
    out = std::move(receive.record);
    StoreLe64(&out[0], uint64_t(FiletimeNow()));
    StoreLe32(&out[24], frame);
    StoreLe32(&out[40], status);
    out.insert(out.end(), receive.data.begin(), receive.data.end());
    done->push_back(std::move(completion));
}

// Example with a 100-byte image and pending requests A (starts a buffer, 60 bytes), B (60) and C
// (starts the next buffer): room is 120, so the frame goes out; A fills and completes with the
// status, B gets 40 bytes and completes at the frame's end, and C waits for the next frame.
void DriverStream::SendFrameLocked(uint32_t frame, std::vector<Completion>* done) {
    const uint32_t size = options_.imageSize;
    // An image starts only in a request that starts a buffer; leftovers of a buffer the last
    // frame did not reach are answered empty.
    while (!receives_.empty() && receives_.front().flag != kFirstOfBuffer) {
        Receive r = std::move(receives_.front());
        receives_.pop_front();
        CompleteLocked(std::move(r), 0, frame, done);
    }
    // A buffer's requests reach the camera one after the other: an image starts only once the
    // buffer it starts in is posted far enough to take it (or wholly, when it is smaller).
    uint64_t room = 0;
    bool wholeBuffer = false;
    for (size_t i = 0; i < receives_.size(); ++i) {
        if (i > 0 && receives_[i].flag == kFirstOfBuffer) {
            wholeBuffer = true;
            break;
        }
        room += receives_[i].bytes;
    }
    // With nothing posted, or the buffer not yet posted far enough, the frame is counted lost and
    // every request stays pending; its frame number is still used up.
    if (receives_.empty() || (room < size && !wholeBuffer)) {
        ++framesLost_;
        return;
    }
    uint32_t status = 0;
    // Only the frame's first completed request carries the incomplete status.
    if (incompleteNext_ > 0) {
        --incompleteNext_;
        status = kIncomplete;
    }
    uint32_t sent = 0;
    bool first = true;
    while (sent < size && !receives_.empty()) {
        Receive& r = receives_.front();
        // Example: with a 50-byte buffer A followed by buffer C and a 100-byte image, A fills and
        // completes, then C is reached empty and ends the frame, so the last 50 bytes are dropped.
        if (r.flag == kFirstOfBuffer && !first && r.data.empty()) break;  // the buffer is full
        // Takes what is left of the frame, capped by the free space left in this request.
        const uint32_t take = std::min(size - sent, r.bytes - uint32_t(r.data.size()));
        for (uint32_t i = 0; i < take; ++i) r.data.push_back(PatternByte(frame, sent + i));
        sent += take;
        if (r.data.size() == r.bytes) {
            Receive full = std::move(r);
            receives_.pop_front();
            CompleteLocked(std::move(full), first ? status : 0, frame, done);
            first = false;
        }
    }
    // The frame has ended: the request it stopped in and the rest of that buffer complete with
    // what they got. What did not fit the buffer is dropped.
    if (!receives_.empty() && !receives_.front().data.empty()) {
        Receive r = std::move(receives_.front());
        receives_.pop_front();
        CompleteLocked(std::move(r), first ? status : 0, frame, done);
        first = false;
    }
    // The rest of the buffer the frame ended in is answered empty, so the next frame starts at a
    // buffer's first request.
    while (!receives_.empty() && receives_.front().flag != kFirstOfBuffer) {
        Receive r = std::move(receives_.front());
        receives_.pop_front();
        CompleteLocked(std::move(r), 0, frame, done);
    }
    ++framesSent_;
}

// Answers every receive and every listen with an aborted error and empties both queues; the caller
// delivers these answers later.
void DriverStream::AbortLocked(std::vector<Completion>* done) {
    for (Receive& r : receives_) {
        Completion c{r.connection, r.tag, {}};
        c.reply.error = WinError::kOperationAborted;
        done->push_back(std::move(c));
    }
    receives_.clear();
    for (const auto& listen : listens_) {
        Completion c{listen.first, listen.second, {}};
        c.reply.error = WinError::kOperationAborted;
        done->push_back(std::move(c));
    }
    listens_.clear();
}

// Hands each answer to the face in queue order; the face ignores those whose request is already
// gone.
void DriverStream::Deliver(std::vector<Completion>* done) {
    for (Completion& completion : *done) {
        face_.Complete(completion.connection, completion.tag, completion.reply);
    }
    done->clear();
}

void DriverStream::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    auto next = std::chrono::steady_clock::now();
    while (!stopping_) {
        wake_.wait_until(lock, next, [this] { return stopping_ || !outbox_.empty(); });
        if (stopping_) break;
        // Answers queued by stops go out in the same batch as this tick's frame.
        std::vector<Completion> done = std::move(outbox_);
        outbox_.clear();
        const auto now = std::chrono::steady_clock::now();
        if (now >= next) {
            // The interval is at least 1 ms, and next is pulled up to now when the loop falls
            // behind: with next at 100 ms, a 5 ms interval and a wake at 112 ms, next becomes 112
            // rather than 105, so the missed ticks are not replayed one by one.
            const auto interval = std::chrono::milliseconds(std::max(1, options_.frameIntervalMs));
            next = std::max(next + interval, now);
            // A frame number is used only when a frame is attempted, starting from 1.
            if (transferOn_ && IsoEnabled()) SendFrameLocked(nextFrame_++, &done);
        }
        // Answers go out without the stream's lock: the face's serving thread takes it.
        lock.unlock();
        Deliver(&done);
        lock.lock();
    }
}

}  // namespace kx2vcam

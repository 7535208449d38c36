// The image stream of a virtual 1394 or USB camera over the driver stand-in: it grants a channel
// to the stream set-up, keeps the listen and the receive requests pending, and while the
// camera's ISO_EN is on sends one frame of a known byte pattern per interval into the receive
// requests in the order they were posted. A stop request ends the transfer and aborts what is
// pending. Refused set-ups, stopped transfers, incomplete frames and a hung driver can be
// injected.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/DriverIoServer.h"
#include "vcam/CameraModel.h"
#include "vcam/DriverFace.h"

namespace kx2vcam {

struct DriverStreamGuard;

class DriverStream {
  public:
    struct Options {
        uint32_t imageSize = 64 * 1024;  // bytes of one frame (the mode's size)
        int frameIntervalMs = 5;
        uint32_t channel = 5;  // the channel the set-up grants
        uint32_t commandBase = 0xF0F00000;
    };

    // Serves the stream requests of `face` for `camera`; both must outlive the stream.
    DriverStream(DriverFace& face, CameraModel& camera, Options options);
    // Stops sending and leaves the face's requests to the face.
    ~DriverStream();
    DriverStream(const DriverStream&) = delete;
    DriverStream& operator=(const DriverStream&) = delete;

    void SetImageSize(uint32_t bytes);
    void SetFrameInterval(int milliseconds);
    // The next set-up is answered with the refusal word set.
    void RefuseNextSetup();
    // The next `frames` frames are reported incomplete (status 23 on their first request).
    void IncompleteNext(int frames);
    // The driver hangs: the next request of any kind is not answered, and the device answers
    // nothing else (cancels included) until the hang is lifted, the stream is destroyed, or
    // kMaxHangMs pass.
    void Hang(bool hang);
    static constexpr int kMaxHangMs = 30000;

    // What the host did, for tests.
    uint64_t FramesSent() const { return framesSent_.load(); }
    uint64_t FramesLost() const { return framesLost_.load(); }  // no request was posted
    size_t PendingReceives();
    uint32_t Setups();
    uint32_t Stops();
    // The last set-up request as the host sent it.
    std::vector<uint8_t> LastSetup();
    // Byte `offset` of frame `frame` (frames count from 1).
    static uint8_t PatternByte(uint32_t frame, uint32_t offset);

  private:
    struct Receive {
        uint64_t connection = 0;
        uint64_t tag = 0;
        uint32_t bytes = 0;
        uint32_t flag = 0;
        std::vector<uint8_t> record;  // the request as sent, answered with its fields filled
        std::vector<uint8_t> data;
    };
    struct Completion {
        uint64_t connection;
        uint64_t tag;
        kx2platform::DriverReply reply;
    };

    bool Handle(const kx2platform::DriverRequest& request, kx2platform::DriverReply* reply,
                bool* pending);
    void OnCancel(uint64_t connection, uint64_t tag);
    void Run();
    // Feeds one frame into the pending requests; called with mutex_ held.
    void SendFrameLocked(uint32_t frame, std::vector<Completion>* done);
    void CompleteLocked(Receive&& receive, uint32_t status, uint32_t frame,
                        std::vector<Completion>* done);
    // Aborts every pending receive and the listen; called with mutex_ held.
    void AbortLocked(std::vector<Completion>* done);
    void Deliver(std::vector<Completion>* done);
    bool IsoEnabled();

    DriverFace& face_;
    CameraModel& camera_;
    std::shared_ptr<DriverStreamGuard> guard_;

    std::mutex mutex_;  // guards everything below but the counters and the thread
    std::condition_variable wake_;
    Options options_;
    bool stopping_ = false;
    bool transferOn_ = false;  // a set-up was made and not stopped
    bool refuseNext_ = false;
    bool hang_ = false;
    int incompleteNext_ = 0;
    uint32_t setups_ = 0;
    uint32_t stops_ = 0;
    std::vector<uint8_t> lastSetup_;
    std::deque<Receive> receives_;
    std::vector<std::pair<uint64_t, uint64_t>> listens_;
    uint32_t nextFrame_ = 1;
    std::vector<Completion> outbox_;  // answers for the sending thread to deliver

    std::atomic<uint64_t> framesSent_{0};
    std::atomic<uint64_t> framesLost_{0};
    std::thread thread_;
};

}  // namespace kx2vcam

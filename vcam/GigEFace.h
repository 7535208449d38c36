// The GigE face of a virtual camera: answers the maker's native register protocol and, for a
// GVCP camera, GVCP READREG/WRITEREG on one UDP socket at 127.0.0.N:<port>, told apart by the
// first byte, plus the discovery broadcast on a shared wildcard socket. Faults on the wire
// (delayed, duplicated or displaced answers, refused GVCP statuses) can be injected.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vcam/CameraModel.h"

namespace kx2vcam {

class GigEFace {
  public:
    struct Options {
        std::string address = "127.0.0.2";  // must lie in 127.0.0.0/8
        uint16_t port = 3956;               // 0: a free port is chosen (see Port())
        bool gvcp = true;                   // false: a camera that speaks only the native protocol
        bool listenForBroadcast = true;     // also answer discovery broadcasts to 0.0.0.0:<port>
    };

    // The camera must outlive the face.
    GigEFace(CameraModel& camera, Options options);
    ~GigEFace();
    GigEFace(const GigEFace&) = delete;
    GigEFace& operator=(const GigEFace&) = delete;

    // Binds the sockets and starts answering; false with a message when a socket fails.
    bool Start(std::string* error);
    // Stops answering (also done by the destructor); delayed answers still queued are dropped.
    void Stop();
    uint16_t Port() const { return port_; }
    const std::string& Address() const { return options_.address; }

    // Wire faults, each for the next `count` answers (never the host's heartbeat reads).
    void DelayNextAnswers(int count, int milliseconds);
    void DuplicateNextAnswers(int count);
    // The answer leaves from another port of the same address instead of the camera's own.
    void AnswerFromElsewhereNext(int count);
    // GVCP acknowledgements carry this status (and no values) instead of success.
    void GvcpStatusNext(int count, uint16_t status);
    // GVCP acknowledgements carry this answer code instead of the right one.
    void GvcpAnswerCodeNext(int count, uint16_t answerCode);
    // Native read answers carry one payload quadlet fewer than asked.
    void ShortNativeAnswerNext(int count);
    // Native read answers (discovery included) carry this operation word instead of the
    // request's; a negative value restores the echo. Lasts until changed.
    void AnswerNativeReadsWith(int operation);
    // A lossy network: every `n`th request (native or GVCP, the discovery broadcast included,
    // the host's heartbeat reads not counted) is acted on but its answer is lost. 0 switches
    // the loss off and restarts the count.
    void LoseEveryNthAnswer(uint32_t n);
    // Answers lost so far to LoseEveryNthAnswer.
    uint64_t AnswersLost() const { return answersLost_.load(); }
    // A slow network: the answer to every `n`th request (counted as for LoseEveryNthAnswer, on
    // a count of its own) leaves `milliseconds` late. 0 switches it off and restarts the count.
    void DelayEveryNthAnswer(uint32_t n, int milliseconds);
    // Answers sent late so far by DelayEveryNthAnswer.
    uint64_t AnswersDelayed() const { return answersDelayed_.load(); }

    // Answers that have left late (by either kind of delay) so far, and when the last of them
    // left: a test can tell whether the host could have had one by a given time.
    uint64_t LateAnswersSent() const { return lateAnswersSent_.load(); }
    std::chrono::steady_clock::time_point LastLateAnswerSentAt() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(lastLateAnswerSentAt_.load()));
    }

    // Datagrams received on the camera's own socket and the broadcast socket.
    uint64_t RequestsReceived() const { return requests_.load(); }
    // Answers this face made kHeldUpMs or more after their request had arrived: its thread was
    // held up (a loaded machine) long enough for the host to have given up on the answer. An
    // injected delay is not counted. A test reads again what such an answer spoilt.
    static constexpr int kHeldUpMs = 150;
    uint64_t AnswersHeldUp() const { return answersHeldUp_.load(); }
    // The face's thread stops for `milliseconds` before it takes its next request, as a loaded
    // machine holds it up; what arrives meanwhile waits in the socket.
    void HoldThreadNext(int milliseconds);

  private:
    struct PendingAnswer {
        std::chrono::steady_clock::time_point due;
        int fromSocket;
        std::vector<uint8_t> bytes;
        uint32_t destinationAddress;  // network order
        uint16_t destinationPort;     // network order
        bool late;
    };

    void Run();
    void HandleDatagram(const uint8_t* data, size_t size, uint32_t fromAddress, uint16_t fromPort,
                        const timeval& arrived);
    bool AnswerNative(const uint8_t* data, size_t size, std::vector<uint8_t>* answer);
    bool AnswerGvcp(const uint8_t* data, size_t size, std::vector<uint8_t>* answer);
    void Send(std::vector<uint8_t> answer, uint32_t toAddress, uint16_t toPort, bool faultsApply,
              int lateMs);
    void SendDue();
    int NextDueMs();
    static int TakeOne(int* counter);

    CameraModel& camera_;
    Options options_;
    uint16_t port_ = 0;
    int socket_ = -1;     // the camera's own 127.0.0.N:<port>
    int broadcast_ = -1;  // 0.0.0.0:<port>, shared with the faces of the port; holds a picked one
    int elsewhere_ = -1;  // 127.0.0.N:<other port>, for displaced answers
    int wake_ = -1;       // eventfd that ends Run
    std::thread thread_;
    std::atomic<uint64_t> requests_{0};
    std::atomic<uint64_t> answersHeldUp_{0};

    std::mutex faultMutex_;  // guards the fault counters and values below
    int delayCount_ = 0;
    int delayMs_ = 0;
    int duplicateCount_ = 0;
    int elsewhereCount_ = 0;
    int statusCount_ = 0;
    uint16_t status_ = 0;
    int answerCodeCount_ = 0;
    uint16_t answerCode_ = 0;
    int shortCount_ = 0;
    int holdMs_ = 0;
    int readAnswerOperation_ = -1;
    uint32_t loseEvery_ = 0;
    uint64_t lossCounted_ = 0;  // requests counted towards the next loss
    std::atomic<uint64_t> answersLost_{0};
    uint32_t lateEvery_ = 0;
    int lateMs_ = 0;
    uint64_t lateCounted_ = 0;  // requests counted towards the next late answer
    std::atomic<uint64_t> answersDelayed_{0};
    std::atomic<uint64_t> lateAnswersSent_{0};
    std::atomic<std::chrono::steady_clock::rep> lastLateAnswerSentAt_{0};

    // Answers waiting for their time; used only by the face's thread.
    std::vector<PendingAnswer> pending_;
};

}  // namespace kx2vcam

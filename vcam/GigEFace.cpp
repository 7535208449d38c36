// GigE face of the virtual camera: the camera's side of the native register protocol, GVCP
// READREG/WRITEREG and the discovery broadcast, over real UDP sockets on loopback.
#include "vcam/GigEFace.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kx2vcam {

namespace {

using Clock = std::chrono::steady_clock;

// Native protocol, as the camera reads it.
constexpr size_t kNativeHeader = 8;
// Values of the first byte of a native request; a request with any other kind byte gets no answer.
constexpr uint8_t kNativeRead = 0xC0;
constexpr uint8_t kNativeWrite = 0x40;
// Largest payload in bytes that a native read or write may name; a longer request gets no answer.
constexpr uint32_t kNativeMaxPayload = 512;

// GVCP, as the camera reads it.
constexpr size_t kGvcpHeader = 8;
// A datagram whose first byte is this is handled as GVCP, and any other as native.
constexpr uint8_t kGvcpKey = 0x42;
// Bit of the second byte that a GVCP request must carry to get any answer at all.
constexpr uint8_t kGvcpAckRequired = 0x01;
constexpr uint16_t kReadReg = 0x0080;
constexpr uint16_t kWriteReg = 0x0082;
constexpr uint16_t kStatusNotImplemented = 0x8001;
constexpr uint16_t kStatusInvalidAddress = 0x8003;
constexpr uint16_t kStatusAccessDenied = 0x8006;
// Most registers one READREG or WRITEREG may name: 1024 payload bytes for reads and 2048 for
// writes.
constexpr uint32_t kGvcpMaxRegisters = 256;
// Seeded with the default at construction when the camera holds zero there; reads of it count as
// the host's heartbeat.
constexpr uint32_t kHeartbeatTimeoutRegister = 0x0938;
constexpr uint32_t kDefaultHeartbeatMs = 3000;

// Big-endian helpers: bytes 12 34 read as 0x1234, and PutBe16 of 0x1234 pushes 12 then 34.
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void PutBe16(std::vector<uint8_t>* out, uint16_t v) {
    out->push_back(uint8_t(v >> 8));
    out->push_back(uint8_t(v));
}
void PutBe32(std::vector<uint8_t>* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(v >> shift));
}

// The camera's memory space of a native space code.
bool SpaceOfCode(uint8_t code, uint16_t* space) {
    // A space code outside these three makes AnswerNative drop the request unanswered.
    switch (code) {
        case 0x7F:
            *space = 0xFFFF;
            return true;
        case 0x80:
            *space = 0xD000;
            return true;
        case 0x81:
            *space = 0xD001;
            return true;
        default:
            return false;
    }
}

// The wire carries payload quadlets least significant byte first; the camera holds them most
// significant byte first. The same swap works both ways.
void SwapQuadlets(const uint8_t* from, uint8_t* to, size_t length) {
    // Example: 01 02 03 04 05 becomes 04 03 02 01 05, with a tail shorter than a quadlet copied as
    // it is. Callers pass separate buffers, because a swap in place would overwrite bytes that are
    // still to be read.
    size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        to[i] = from[i + 3];
        to[i + 1] = from[i + 2];
        to[i + 2] = from[i + 1];
        to[i + 3] = from[i];
    }
    for (; i < length; ++i) to[i] = from[i];
}

// A GVCP read of the heartbeat time-out register: the host's heartbeat, which runs on its own
// clock. Injected wire and answer faults are meant for the host's commands and never apply to
// it, or a heartbeat falling between a test's fault and its command would take the fault.
bool IsHeartbeat(const uint8_t* data, size_t size) {
    // Only the first register address is checked, so a multi-register read that starts at the
    // heartbeat register is exempt as well; the ack flag is not looked at.
    return size >= kGvcpHeader + 4 && data[0] == kGvcpKey && Be16(data + 2) == kReadReg &&
           Be32(data + kGvcpHeader) == kHeartbeatTimeoutRegister;
}

// Returns the bound descriptor, or -1 with error set. networkAddress is in network order and port
// in host order; failures of setsockopt are ignored.
int BindUdp(uint32_t networkAddress, uint16_t port, bool reuse, std::string* error) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int on = 1;
    // SO_TIMESTAMP is set on every socket, so each received datagram carries the kernel stamp that
    // ArrivalOf reads.
    if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = networkAddress;
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        *error = std::string("bind: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// When a datagram arrived: the kernel stamps it (SO_TIMESTAMP, wall clock), so the stamp shows
// how long it waited for the face's thread. Now when it carries none.
timeval ArrivalOf(msghdr& message) {
    // Walks the control messages that recvmsg filled in; Run sizes that buffer for exactly one
    // timeval.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
            timeval arrived{};
            std::memcpy(&arrived, CMSG_DATA(c), sizeof(arrived));
            return arrived;
        }
    }
    // Without a stamp, arrival is taken as now, so the answer is measured only from this call and
    // will hardly count as held up.
    timeval now{};
    ::gettimeofday(&now, nullptr);
    return now;
}

long long MillisecondsSince(const timeval& then) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    // Example: 1.900 s then and 2.100 s now give 1000 + (100000 - 900000) / 1000 = 1000 - 800 =
    // 200 ms.
    return (now.tv_sec - then.tv_sec) * 1000LL + (now.tv_usec - then.tv_usec) / 1000;
}

// The port comes back in host order; if getsockname fails it stays 0.
uint16_t BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

}  // namespace

GigEFace::GigEFace(CameraModel& camera, Options options)
    : camera_(camera), options_(std::move(options)) {
    // Only a GVCP camera gets the default, and only over a zero, so a value the model already
    // holds is kept.
    if (options_.gvcp &&
        camera_.PeekQuadlet(CameraModel::kRegisterSpace, kHeartbeatTimeoutRegister) == 0) {
        camera_.PokeQuadlet(CameraModel::kRegisterSpace, kHeartbeatTimeoutRegister,
                            kDefaultHeartbeatMs);
    }
}

GigEFace::~GigEFace() { Stop(); }

bool GigEFace::Start(std::string* error) {
    std::string scratch;
    // A null error is allowed; messages then land in a local string.
    if (error == nullptr) error = &scratch;
    in_addr ip{};
    if (::inet_pton(AF_INET, options_.address.c_str(), &ip) != 1 ||
        (ntohl(ip.s_addr) >> 24) != 127) {
        *error = "the virtual camera answers only on a 127.0.0.0/8 address";
        return false;
    }
    if (options_.port == 0) {
        // A free port is taken by binding the wildcard address without SO_REUSEADDR: the kernel
        // then picks a port that no socket of any process holds on any address. Picked with
        // SO_REUSEADDR on, two processes' faces can be handed the same port and take each
        // other's datagrams. Sharing is allowed once the port is ours, so this process's other
        // faces join it. Without broadcast listening the socket only keeps the port reserved.
        broadcast_ = BindUdp(htonl(INADDR_ANY), 0, false, error);
        if (broadcast_ < 0) return false;
        int on = 1;
        ::setsockopt(broadcast_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        // port_ now holds the kernel's pick, and the camera's own socket then binds to it with
        // sharing on.
        port_ = BoundPort(broadcast_);
        socket_ = BindUdp(ip.s_addr, port_, true, error);
        if (socket_ < 0) {
            // No thread has started yet, so Stop only closes the descriptors bound so far.
            Stop();
            return false;
        }
    } else {
        socket_ = BindUdp(ip.s_addr, options_.port, true, error);
        if (socket_ < 0) return false;
        // With a fixed port, this reads back the port that was given.
        port_ = BoundPort(socket_);
        if (options_.listenForBroadcast) {
            // Bound with sharing on, so that faces at other loopback addresses of this process can
            // bind the same port too.
            broadcast_ = BindUdp(htonl(INADDR_ANY), port_, true, error);
            if (broadcast_ < 0) {
                Stop();
                return false;
            }
        }
    }
    // Bound without sharing to a kernel-picked port of the same address; displaced answers leave
    // from here.
    elsewhere_ = BindUdp(ip.s_addr, 0, false, error);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (elsewhere_ < 0 || wake_ < 0) {
        // eventfd leaves no message of its own, whereas a failed bind has already set one.
        if (wake_ < 0) *error = "eventfd failed";
        Stop();
        return false;
    }
    // Start must not run again while the thread runs, since assigning to a joinable std::thread
    // terminates the program.
    thread_ = std::thread(&GigEFace::Run, this);
    return true;
}

void GigEFace::Stop() {
    if (thread_.joinable()) {
        // Writing the eventfd makes Run's poll report fds[0], and Run then returns; the result of
        // the write is discarded.
        uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof(one));
        thread_.join();
    }
    // Every descriptor is reset to -1, so Stop can run again from the destructor without closing
    // anything twice.
    for (int* fd : {&socket_, &broadcast_, &elsewhere_, &wake_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    pending_.clear();
}

// Uses up one unit of a fault count: a count of 3 fires three times and then no more, while zero
// or a negative count never fires and is left unchanged.
int GigEFace::TakeOne(int* counter) {
    if (*counter <= 0) return 0;
    --*counter;
    return 1;
}

// Each setter replaces any count still pending rather than adding to it; the face's thread uses
// the counts up under faultMutex_.
void GigEFace::DelayNextAnswers(int count, int milliseconds) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    delayCount_ = count;
    delayMs_ = milliseconds;
}

void GigEFace::DuplicateNextAnswers(int count) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    duplicateCount_ = count;
}

void GigEFace::AnswerFromElsewhereNext(int count) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    elsewhereCount_ = count;
}

void GigEFace::GvcpStatusNext(int count, uint16_t status) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    statusCount_ = count;
    status_ = status;
}

void GigEFace::GvcpAnswerCodeNext(int count, uint16_t answerCode) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    answerCodeCount_ = count;
    answerCode_ = answerCode;
}

void GigEFace::ShortNativeAnswerNext(int count) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    shortCount_ = count;
}

void GigEFace::AnswerNativeReadsWith(int operation) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    // Only the low 16 bits are kept, so 0x12345 is stored as 0x2345.
    readAnswerOperation_ = operation < 0 ? -1 : operation & 0xFFFF;
}

void GigEFace::HoldThreadNext(int milliseconds) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    // Used up once, by Run, when the next request is waiting.
    holdMs_ = milliseconds;
}

void GigEFace::LoseEveryNthAnswer(uint32_t n) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    loseEvery_ = n;
    // Restarting the count makes the nth request after this call the first one lost.
    lossCounted_ = 0;
}

void GigEFace::DelayEveryNthAnswer(uint32_t n, int milliseconds) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    lateEvery_ = n;
    lateMs_ = milliseconds;
    // Restarting the count makes the nth request after this call the first one answered late.
    lateCounted_ = 0;
}

int GigEFace::NextDueMs() {
    // With nothing queued, poll still wakes at least once a second.
    if (pending_.empty()) return 1000;
    auto next = std::min_element(
                    pending_.begin(), pending_.end(),
                    [](const PendingAnswer& a, const PendingAnswer& b) { return a.due < b.due; })
                    ->due;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    // duration_cast truncates, so one is added to avoid waking just before the due time: 2.7 ms
    // left gives 2 + 1 = 3. An answer already past due gives 0, and poll returns at once.
    return ms < 0 ? 0 : int(ms) + 1;
}

void GigEFace::SendDue() {
    auto now = Clock::now();
    // Sends each answer whose time has come, in queue order, and keeps the rest; failed sends are
    // ignored.
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->due > now) {
            ++it;
            continue;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = it->destinationAddress;
        to.sin_port = it->destinationPort;
        (void)::sendto(it->fromSocket, it->bytes.data(), it->bytes.size(), MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&to), sizeof(to));
        if (it->late) {
            // Taken once sendto has returned: on loopback the answer is queued at the host by then.
            lastLateAnswerSentAt_ = Clock::now().time_since_epoch().count();
            ++lateAnswersSent_;
        }
        // erase returns the next element, so the loop goes on without skipping any.
        it = pending_.erase(it);
    }
}

void GigEFace::Run() {
    uint8_t buffer[2048];
    for (;;) {
        // The wildcard socket is polled only when broadcasts are wanted; a socket that only
        // reserves a picked port stays out of the set.
        const bool broadcast = broadcast_ >= 0 && options_.listenForBroadcast;
        pollfd fds[3] = {{wake_, POLLIN, 0}, {socket_, POLLIN, 0}, {broadcast_, POLLIN, 0}};
        // The timeout runs to the earliest queued answer, so delayed answers leave on time even
        // when no traffic comes.
        int n = ::poll(fds, broadcast ? 3 : 2, NextDueMs());
        // On EINTR the revents stay zero, and the loop simply polls again.
        if (n < 0 && errno != EINTR) return;
        // Any event on the eventfd ends the thread; answers still queued are left for Stop to
        // drop.
        if (fds[0].revents != 0) return;
        if (((fds[1].revents | fds[2].revents) & POLLIN) != 0) {
            // Swapping zero in uses the hold up, and it is taken only when a request is waiting.
            int holdMs = 0;
            {
                std::lock_guard<std::mutex> lock(faultMutex_);
                std::swap(holdMs, holdMs_);
            }
            if (holdMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        }
        // At most one datagram is read per socket per pass; any more wait for the next poll, which
        // then returns at once.
        for (int i = 1; i < 3; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & POLLIN) == 0) continue;
            sockaddr_in from{};
            iovec data{buffer, sizeof(buffer)};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval))];
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof(from);
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            // A datagram longer than the 2048-byte buffer is truncated to it.
            ssize_t size = ::recvmsg(fds[i].fd, &message, MSG_DONTWAIT);
            if (size < 0) continue;
            // Counted before any check, so datagrams from other hosts and those left unanswered
            // are counted too.
            ++requests_;
            HandleDatagram(buffer, size_t(size), from.sin_addr.s_addr, from.sin_port,
                           ArrivalOf(message));
        }
        // Also runs on a pass that timed out, which is how delayed answers leave.
        SendDue();
    }
}

void GigEFace::HandleDatagram(const uint8_t* data, size_t size, uint32_t fromAddress,
                              uint16_t fromPort, const timeval& arrived) {
    // Only hosts on loopback are answered.
    if ((ntohl(fromAddress) >> 24) != 127 || size == 0) return;
    // On a camera without GVCP, datagrams starting with the GVCP key go unanswered.
    std::vector<uint8_t> answer;
    bool answered = data[0] == kGvcpKey ? (options_.gvcp && AnswerGvcp(data, size, &answer))
                                        : AnswerNative(data, size, &answer);
    const bool heartbeat = IsHeartbeat(data, size);
    int lateMs = 0;
    if (!heartbeat) {
        std::lock_guard<std::mutex> lock(faultMutex_);
        // Both counters advance for every non-heartbeat request, answered or not: with n = 3, the
        // third, sixth and ninth requests are picked. The late count also advances for a lost
        // request.
        const bool late = lateEvery_ != 0 && ++lateCounted_ % lateEvery_ == 0;
        // The request has already been acted on, so a write has reached the camera and only the
        // answer is dropped; only requests that were answered count as lost.
        if (loseEvery_ != 0 && ++lossCounted_ % loseEvery_ == 0) {
            if (answered) ++answersLost_;
            return;
        }
        if (late && answered) {
            lateMs = lateMs_;
            ++answersDelayed_;
        }
    }
    if (!answered) return;
    // Injected wire faults apply to everything except the heartbeat.
    Send(std::move(answer), fromAddress, fromPort, !heartbeat, lateMs);
    // Measured when the answer is queued, so a delay added by Send does not count.
    if (MillisecondsSince(arrived) >= kHeldUpMs) ++answersHeldUp_;
}

bool GigEFace::AnswerNative(const uint8_t* data, size_t size, std::vector<uint8_t>* answer) {
    // Header: kind byte, space code, a big-endian 32-bit address and a 16-bit length. A malformed
    // or refused request gets no answer at all.
    if (size < kNativeHeader) return false;
    const uint8_t kind = data[0];
    uint16_t space = 0;
    if (!SpaceOfCode(data[1], &space)) return false;
    const uint32_t address = Be32(data + 2);
    const uint32_t length = Be16(data + 6);
    if (length > kNativeMaxPayload) return false;
    if (kind == kNativeRead) {
        std::vector<uint8_t> bytes(length);
        if (camera_.Read(space, address, bytes.data(), length) != Access::Ok) return false;
        // The answer repeats the request's header, followed by the read bytes swapped into wire
        // order.
        answer->assign(data, data + kNativeHeader);
        answer->resize(kNativeHeader + length);
        SwapQuadlets(bytes.data(), answer->data() + kNativeHeader, length);
        std::lock_guard<std::mutex> lock(faultMutex_);
        // The short count is used up even by a read under 4 bytes, which is then answered whole.
        if (TakeOne(&shortCount_) && length >= 4) answer->resize(answer->size() - 4);
        // The override replaces the kind byte and the space-code byte together.
        if (readAnswerOperation_ >= 0) {
            (*answer)[0] = uint8_t(readAnswerOperation_ >> 8);
            (*answer)[1] = uint8_t(readAnswerOperation_);
        }
        return true;
    }
    if (kind == kNativeWrite) {
        // A write must carry exactly the length it names: length 8 needs a 16-byte datagram.
        if (size != kNativeHeader + length) return false;
        std::vector<uint8_t> bytes(length);
        SwapQuadlets(data + kNativeHeader, bytes.data(), length);
        if (camera_.Write(space, address, bytes.data(), length) != Access::Ok) return false;
        // A write is acknowledged with its header alone.
        answer->assign(data, data + kNativeHeader);
        return true;
    }
    return false;
}

bool GigEFace::AnswerGvcp(const uint8_t* data, size_t size, std::vector<uint8_t>* answer) {
    // Header: key, flags, then command, payload length and request id as big-endian 16-bit fields.
    // There is no answer without the ack flag or when the datagram is shorter than it claims;
    // bytes past the length are ignored.
    if (size < kGvcpHeader || (data[1] & kGvcpAckRequired) == 0) return false;
    const uint16_t command = Be16(data + 2);
    const uint16_t length = Be16(data + 4);
    const uint16_t id = Be16(data + 6);
    if (size < kGvcpHeader + length) return false;
    const uint8_t* payload = data + kGvcpHeader;

    uint16_t status = 0;
    std::vector<uint8_t> body;
    Access access = Access::Ok;
    // The payload is a list of 32-bit addresses; reading stops at the first one that is not Ok.
    if (command == kReadReg && length % 4 == 0 && length / 4 <= kGvcpMaxRegisters) {
        for (uint32_t i = 0; i < length / 4u && access == Access::Ok; ++i) {
            uint32_t value = 0;
            access =
                camera_.ReadQuadlet(CameraModel::kRegisterSpace, Be32(payload + 4 * i), &value);
            if (access == Access::Ok) PutBe32(&body, value);
        }
        // Example: with three addresses and the second refused, one value is read, the status is
        // set, and the body is cleared below.
        if (access == Access::Refused) status = kStatusInvalidAddress;
    } else if (command == kWriteReg && length % 8 == 0 && length / 8 <= kGvcpMaxRegisters) {
        uint16_t written = 0;
        // The payload is a list of address-value pairs, 8 bytes each, written until one is not Ok.
        for (uint32_t i = 0; i < length / 8u && access == Access::Ok; ++i) {
            access = camera_.WriteQuadlet(CameraModel::kRegisterSpace, Be32(payload + 8 * i),
                                          Be32(payload + 8 * i + 4));
            if (access == Access::Ok) ++written;
        }
        if (access == Access::Refused) status = kStatusAccessDenied;
        // Body: a zero half-word, then how many pairs were written before any refusal.
        PutBe16(&body, 0);
        PutBe16(&body, written);
    } else {
        // Unknown commands and malformed lengths get an acknowledgement with an empty body.
        status = kStatusNotImplemented;
    }
    // A Dropped access gets no answer, as if the request had never arrived.
    if (access == Access::Dropped) return false;
    // The answer code is the command plus one, so READREG 0x0080 is answered with 0x0081.
    uint16_t answerCode = uint16_t(command + 1);
    if (!IsHeartbeat(data, size)) {
        std::lock_guard<std::mutex> lock(faultMutex_);
        if (TakeOne(&statusCount_)) status = status_;
        if (TakeOne(&answerCodeCount_)) answerCode = answerCode_;
    }
    // Any failing status, injected or not, drops the read values; a write answer keeps its count.
    if (status != 0 && command == kReadReg) body.clear();
    answer->clear();
    PutBe16(answer, status);
    PutBe16(answer, answerCode);
    PutBe16(answer, uint16_t(body.size()));
    // The request id is echoed so that the host can match the answer to its request.
    PutBe16(answer, id);
    answer->insert(answer->end(), body.begin(), body.end());
    return true;
}

void GigEFace::Send(std::vector<uint8_t> answer, uint32_t toAddress, uint16_t toPort,
                    bool faultsApply, int lateMs) {
    // A late delay and an injected delay do not add up: the longer of the two wins.
    int delayMs = lateMs;
    int copies = 1;
    int from = socket_;
    if (faultsApply) {
        std::lock_guard<std::mutex> lock(faultMutex_);
        if (TakeOne(&delayCount_)) delayMs = std::max(delayMs, delayMs_);
        // Both copies share the same due time and source socket.
        if (TakeOne(&duplicateCount_)) copies = 2;
        if (TakeOne(&elsewhereCount_)) from = elsewhere_;
    }
    auto due = Clock::now() + std::chrono::milliseconds(delayMs);
    for (int i = 0; i < copies; ++i) {
        pending_.push_back({due, from, answer, toAddress, toPort, delayMs > 0});
    }
    // An answer with no delay leaves here, while its request is still being handled.
    SendDue();
}

}  // namespace kx2vcam

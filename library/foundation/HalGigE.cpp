// GigE control layer: discovery over UDP, routed register and block access in the native
// protocol or GVCP, the configuration-ROM walk and the heartbeat of GVCP cameras.
#include "library/foundation/HalGigE.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "library/foundation/GigENativePacket.h"
#include "library/foundation/GvcpPacket.h"
#include "platform/NetworkAdapters.h"
#include "platform/Settings.h"
#include "platform/UdpSocket.h"

namespace Korvex2 {

namespace {

using Clock = std::chrono::steady_clock;
using kx2platform::UdpSocket;

// These ROM addresses lie outside kGvcpRegisterWindow because masking gives 0xF0000000, not
// 0xF0F00000. ReadRomQuadlet therefore always sends them in the native protocol, even to a camera
// found to speak GVCP.
constexpr uint32_t kDiscoveryAddress = 0xF0000400;  // configuration ROM, first quadlet
constexpr uint32_t kUniqueIdLowAddress = 0xF0000410;
constexpr uint32_t kRootDirectoryAddress = 0xF0000414;
// Only the first five entries of the root directory and the first four of each deeper directory
// are scanned. A key placed later is reported as not found.
constexpr uint32_t kRootEntriesSearched = 5;
constexpr uint32_t kDirectoryEntriesSearched = 4;
constexpr uint8_t kKeyUnitDirectory = 0xD1;
constexpr uint8_t kKeyUnitDependentDirectory = 0xD4;
constexpr uint8_t kKeyCommandRegisterBase = 0x40;
constexpr uint8_t kKeyVendorNameLeaf = 0x81;
constexpr uint8_t kKeyModelNameLeaf = 0x82;
// RoutesToGvcp compares the upper 16 bits of an address with kGvcpRegisterWindow. For example,
// 0xF0F00A00 masks to 0xF0F00000 and goes to GVCP, while 0xF0F10000 masks to itself and stays
// native.
constexpr uint32_t kGvcpRegisterWindowMask = 0xFFFF0000;
constexpr uint32_t kGvcpRegisterWindow = 0xF0F00000;
constexpr size_t kReceiveCapacity = 2048;  // above every answer this layer accepts

// Returns the milliseconds left until the deadline, and 0 only once it has passed. A remainder
// under one millisecond truncates to 0 and is returned as 1, so a loop that stops on 0 still makes
// a last short wait: 0.4 ms left gives 1.
uint32_t RemainingMs(Clock::time_point deadline) {
    auto now = Clock::now();
    if (now >= deadline) return 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    return left == 0 ? 1 : static_cast<uint32_t>(left);
}

// Anything outside 1..65535 in the GigECameraPort setting falls back to GigELimits::kCameraPort,
// so 0, -5 or 70000 all give the default.
uint16_t CameraPort() {
    long port =
        kx2platform::Settings::Instance().GetNumber("GigECameraPort", GigELimits::kCameraPort);
    if (port <= 0 || port > 65535) return GigELimits::kCameraPort;
    return static_cast<uint16_t>(port);
}

// Sends one datagram to the camera after throwing away anything still queued on the control
// socket (a late answer to an earlier, timed-out transaction). 0 or 3 (short send).
HALResult SendToCamera(GigECameraInfo* camera, const uint8_t* datagram, size_t size) {
    // The drain comes first because a native read answer is matched on its address alone. A late
    // answer to an earlier read of the same address, still queued, would otherwise be taken for
    // this request's answer.
    camera->controlSocket->Drain();
    ssize_t sent = camera->controlSocket->SendTo(datagram, size, camera->cameraAddress);
    return sent == static_cast<ssize_t>(size) ? HalStatus::kOk : GigEStatus::kTransactionFailed;
}

// What to do with one datagram from the camera while waiting for an answer.
enum class Verdict { Skip, Accept, Fail };

// After a time-out: receives and discards until `windowMs` after the request was sent, so the
// request's late answer is used up here and not taken for the next request's. 11.
HALResult WaitOutLateAnswer(GigECameraInfo* camera, Clock::time_point sent, uint32_t windowMs) {
    uint8_t buffer[kReceiveCapacity];
    // The window counts from the original send, not from the time-out. The total wait is therefore
    // the larger of kReceiveTimeoutMs and windowMs, and a window shorter than the time-out adds
    // nothing.
    const auto end = sent + std::chrono::milliseconds(windowMs);
    for (uint32_t waitMs = RemainingMs(end); waitMs != 0; waitMs = RemainingMs(end)) {
        sockaddr_in source{};
        ssize_t received =
            camera->controlSocket->ReceiveFrom(buffer, sizeof(buffer), &source, waitMs);
        // Any datagram received here is discarded, answer or not. Transient errors and per-receive
        // time-outs keep waiting, while another socket error stops early; either way the caller
        // gets kTimeout.
        if (received < 0 && received != -EAGAIN && received != -ENOBUFS && received != -EINTR) {
            break;
        }
    }
    return HalStatus::kTimeout;
}

// Receives from the camera's own address and port until `judge` accepts or fails a datagram or
// the transaction's deadline passes (11). Datagrams from elsewhere are skipped. With a late
// window, a time-out first waits out the window (see kLateAnswerWindowMs).
template <typename Judge>
HALResult AwaitAnswer(GigECameraInfo* camera, Judge judge, uint32_t lateWindowMs = 0) {
    uint8_t buffer[kReceiveCapacity];
    // The clock starts after SendToCamera has returned, so both the deadline and the late window
    // are measured from just after the request left.
    const auto sent = Clock::now();
    const auto deadline = sent + std::chrono::milliseconds(GigELimits::kReceiveTimeoutMs);
    // Every expiry leaves through this lambda. The late window is therefore honoured whether the
    // expiry shows as -EAGAIN or as a used-up remainder after skipped datagrams.
    auto timedOut = [&] {
        return lateWindowMs == 0 ? HalStatus::kTimeout
                                 : WaitOutLateAnswer(camera, sent, lateWindowMs);
    };
    // The first wait is the whole time-out (the socket keeps it set, so it costs no system
    // call); only waits after a skipped datagram are shortened to what is left.
    uint32_t waitMs = GigELimits::kReceiveTimeoutMs;
    for (;;) {
        if (waitMs == 0) return timedOut();
        sockaddr_in source{};
        ssize_t received =
            camera->controlSocket->ReceiveFrom(buffer, sizeof(buffer), &source, waitMs);
        // -EAGAIN is how ReceiveFrom reports that waitMs passed with nothing received.
        if (received == -EAGAIN) return timedOut();
        if (received == -ENOBUFS || received == -EINTR) {
            // Only the time left is waited again, so repeated interruptions cannot stretch the
            // transaction beyond its deadline.
            waitMs = RemainingMs(deadline);
            continue;
        }
        // A real socket error fails at once, without the late window.
        if (received < 0) return GigEStatus::kTransactionFailed;
        // Only the camera's own address and port answer; a truncated datagram is no answer.
        if (!kx2platform::SameSocketAddress(source, camera->cameraAddress) ||
            static_cast<size_t>(received) > sizeof(buffer)) {
            waitMs = RemainingMs(deadline);
            continue;
        }
        // The judge only ever sees whole datagrams from the camera's own endpoint.
        Verdict verdict = judge(buffer, static_cast<size_t>(received));
        if (verdict == Verdict::Skip) {
            waitMs = RemainingMs(deadline);
            continue;
        }
        // The answering endpoint is recorded for a Fail as well as an Accept, since both came from
        // the camera.
        camera->answerAddress = source;
        return verdict == Verdict::Accept ? HalStatus::kOk : GigEStatus::kTransactionFailed;
    }
}

// ---- Native register protocol --------------------------------------------------------------

HALResult NativeWrite(GigECameraInfo* camera, uint16_t addressHigh, uint32_t address,
                      const uint32_t* values, uint32_t quadlets) {
    uint8_t code = 0;
    // An address high with no native space code ends the write before anything is sent.
    if (!GigENativePacket::SpaceCode(addressHigh, &code)) return GigEStatus::kNoSpaceOrNothingFound;
    uint8_t datagram[GigENativePacket::kHeaderSize + GigENativePacket::kMaxPayload];
    size_t size = GigENativePacket::EncodeWrite(code, address, values, quadlets, datagram);
    HALResult sent = SendToCamera(camera, datagram, size);
    if (sent != HalStatus::kOk) return sent;
    return AwaitAnswer(
        camera,
        [address](const uint8_t* data, size_t length) {
            GigENativePacket::Answer answer;
            if (!GigENativePacket::DecodeAnswer(data, length, &answer)) return Verdict::Skip;
            return GigENativePacket::IsWriteAck(answer, address) ? Verdict::Accept : Verdict::Skip;
        },
        GigELimits::kLateAnswerWindowMs);
}

HALResult NativeRead(GigECameraInfo* camera, uint16_t addressHigh, uint32_t address,
                     uint32_t* values, uint32_t quadlets) {
    // Four bytes are requested per quadlet, narrowed to 16 bits for the request; a one-quadlet
    // read asks for 4.
    const uint32_t length = 4 * quadlets;
    uint8_t code = 0;
    const bool requested = GigENativePacket::SpaceCode(addressHigh, &code);
    if (requested) {
        uint8_t datagram[GigENativePacket::kHeaderSize];
        size_t size =
            GigENativePacket::EncodeReadRequest(code, address, uint16_t(length), datagram);
        // A failed send is not reported: the transaction then ends in the time-out.
        (void)SendToCamera(camera, datagram, size);
    }
    // An address high that is no native space sends nothing and so waits for the time-out
    // alone: no answer can come late.
    const uint32_t lateWindowMs = requested ? GigELimits::kLateAnswerWindowMs : 0;
    return AwaitAnswer(
        camera,
        [&](const uint8_t* data, size_t size) {
            GigENativePacket::Answer answer;
            if (!GigENativePacket::DecodeAnswer(data, size, &answer)) return Verdict::Skip;
            if (answer.address != address) return Verdict::Skip;
            // The first answer for this address is the answer; one that does not carry what was
            // asked for fails the transaction.
            if (!GigENativePacket::IsReadAnswer(answer, address, length)) return Verdict::Fail;
            // The caller's values are written only here, after the answer passed its checks. On
            // Fail or time-out they are left untouched.
            GigENativePacket::DecodeQuadlets(answer.payload, quadlets, values);
            return Verdict::Accept;
        },
        lateWindowMs);
}

// ---- GVCP ------------------------------------------------------------------------------------

// The id of the next command. Advanced on every send, so a late acknowledgement of an earlier
// command can never carry the id that the next command waits for; never 0.
uint16_t TakeRequestId(GigECameraInfo* camera) {
    // Zero is skipped both on first use, since ProbeCameras resets the counter to 0, and after
    // wraparound. From 65535 the stored next value becomes 0, and the following call turns it into
    // 1.
    if (camera->gvcpRequestId == 0) camera->gvcpRequestId = 1;
    uint16_t id = camera->gvcpRequestId;
    camera->gvcpRequestId = uint16_t(id + 1);
    return id;
}

// Accepts the acknowledgement with the command's id; others (late ones) are skipped.
template <typename OnSuccess>
Verdict JudgeAck(const uint8_t* data, size_t size, uint16_t id, uint16_t expectedAnswer,
                 HALResult* refusal, OnSuccess onSuccess) {
    GvcpPacket::Ack ack;
    if (!GvcpPacket::DecodeAck(data, size, &ack)) return Verdict::Skip;
    if (ack.requestId != id) return Verdict::Skip;
    // An acknowledgement with the right id but the wrong answer type fails at once instead of
    // waiting for another.
    if (ack.answer != expectedAnswer) return Verdict::Fail;
    if (ack.status != GvcpPacket::kStatusSuccess) {
        // Only for a read does the camera's invalid-address status become kInvalidArgument through
        // refusal. Every other error status leaves the caller's default, kTransactionFailed.
        if (expectedAnswer == GvcpPacket::kReadRegAck &&
            ack.status == GvcpPacket::kStatusInvalidAddress) {
            *refusal = HalStatus::kInvalidArgument;
        }
        return Verdict::Fail;
    }
    // onSuccess can still fail a successful acknowledgement, for instance when the read values for
    // count registers cannot be decoded from it.
    return onSuccess(ack) ? Verdict::Accept : Verdict::Fail;
}

HALResult GvcpReadRegisters(GigECameraInfo* camera, uint32_t first, uint32_t* values,
                            uint32_t count) {
    // The request carries four bytes per register, so count must not exceed kGvcpChunkRegisters;
    // GvcpReadBlock keeps to that.
    uint8_t datagram[GvcpPacket::kHeaderSize + 4 * GigELimits::kGvcpChunkRegisters];
    const uint16_t id = TakeRequestId(camera);
    size_t size = GvcpPacket::EncodeReadReg(id, first, count, datagram);
    HALResult sent = SendToCamera(camera, datagram, size);
    if (sent != HalStatus::kOk) return sent;
    HALResult refusal = GigEStatus::kTransactionFailed;
    HALResult result = AwaitAnswer(camera, [&](const uint8_t* data, size_t length) {
        return JudgeAck(data, length, id, GvcpPacket::kReadRegAck, &refusal,
                        [&](const GvcpPacket::Ack& ack) {
                            return GvcpPacket::DecodeReadRegValues(ack, count, values);
                        });
    });
    // refusal replaces only kTransactionFailed, so a time-out passes through unchanged and a
    // refused read address surfaces as kInvalidArgument.
    return result == GigEStatus::kTransactionFailed ? refusal : result;
}

HALResult GvcpWriteRegisters(GigECameraInfo* camera, uint32_t first, const uint32_t* values,
                             uint32_t count) {
    // The buffer has room for eight bytes per register, enough for an address and a value each.
    uint8_t datagram[GvcpPacket::kHeaderSize + 8 * GigELimits::kGvcpChunkRegisters];
    const uint16_t id = TakeRequestId(camera);
    size_t size = GvcpPacket::EncodeWriteReg(id, first, values, count, datagram);
    HALResult sent = SendToCamera(camera, datagram, size);
    if (sent != HalStatus::kOk) return sent;
    HALResult refusal = GigEStatus::kTransactionFailed;
    HALResult result = AwaitAnswer(camera, [&](const uint8_t* data, size_t length) {
        return JudgeAck(data, length, id, GvcpPacket::kWriteRegAck, &refusal,
                        [](const GvcpPacket::Ack&) { return true; });
    });
    // For writes JudgeAck never changes refusal, so every failed acknowledgement stays
    // kTransactionFailed.
    return result == GigEStatus::kTransactionFailed ? refusal : result;
}

// ---- Routing and chunking ------------------------------------------------------------------

bool RoutesToGvcp(const GigECameraInfo* camera, uint32_t addressLow) {
    // isGvcp is set only by ProbeCameras. A camera without it never routes to GVCP here, whatever
    // the address.
    return camera->isGvcp != 0 && (addressLow & kGvcpRegisterWindowMask) == kGvcpRegisterWindow;
}

// One routed transaction of at most 512 bytes. Caller holds the control mutex.
HALResult RoutedTransaction(GigECameraInfo* camera, bool write, uint32_t addressLow,
                            uint16_t addressHigh, uint32_t* values, uint32_t quadlets) {
    if (RoutesToGvcp(camera, addressLow)) {
        return write ? GvcpWriteRegisters(camera, addressLow, values, quadlets)
                     : GvcpReadRegisters(camera, addressLow, values, quadlets);
    }
    // addressHigh matters only on this native route; the GVCP route ignores it.
    return write ? NativeWrite(camera, addressHigh, addressLow, values, quadlets)
                 : NativeRead(camera, addressHigh, addressLow, values, quadlets);
}

// Consecutive 512-byte transactions, then the remainder; the first failure ends the transfer.
HALResult RoutedBlock(GigECameraInfo* camera, bool write, uint32_t addressLow, uint16_t addressHigh,
                      uint32_t* data, uint32_t quadlets) {
    // If kMaxChunkBytes is 512, a chunk is 128 quadlets. A 300-quadlet block then goes as 128, 128
    // and 44 quadlets, at addressLow, addressLow + 512 and addressLow + 1024.
    constexpr uint32_t kChunkQuadlets = GigELimits::kMaxChunkBytes / 4;
    // The mutex is held across the whole transfer, so no other control transaction, not even the
    // heartbeat, can fall between two chunks.
    std::lock_guard<std::mutex> lock(HAL_GigEControlMutex());
    for (uint32_t done = 0; done < quadlets;) {
        uint32_t chunk = std::min(kChunkQuadlets, quadlets - done);
        HALResult result = RoutedTransaction(camera, write, addressLow + 4 * done, addressHigh,
                                             data + done, chunk);
        // Chunks before the failing one have already been transferred; nothing is undone.
        if (result != HalStatus::kOk) return result;
        done += chunk;
    }
    return HalStatus::kOk;
}

HALResult GvcpReadBlock(GigECameraInfo* camera, uint32_t address, uint32_t* data,
                        uint32_t quadlets) {
    // This follows the same pattern with the GVCP register limit per request. Zero quadlets
    // returns kOk without any traffic.
    std::lock_guard<std::mutex> lock(HAL_GigEControlMutex());
    for (uint32_t done = 0; done < quadlets;) {
        uint32_t chunk = std::min(GigELimits::kGvcpChunkRegisters, quadlets - done);
        HALResult result = GvcpReadRegisters(camera, address + 4 * done, data + done, chunk);
        if (result != HalStatus::kOk) return result;
        done += chunk;
    }
    return HalStatus::kOk;
}

// HAL_DeinitializeComm clears controlSocket, so after it every public call that checks this
// refuses the camera with kInvalidArgument.
bool Usable(const GigECameraInfo* camera) { return camera != nullptr && camera->controlSocket; }

// ---- Heartbeat -----------------------------------------------------------------------------

void HeartbeatThread(GigECameraInfo* camera) {
    // Each round reads the camera's heartbeat timeout register over GVCP, and that read is the
    // traffic the loop keeps sending.
    while (camera->heartbeatRun.load()) {
        uint32_t timeoutMs = 0;
        HALResult result;
        {
            std::lock_guard<std::mutex> lock(HAL_GigEControlMutex());
            // The control mutex is released before the pause, so other transactions run while the
            // thread sleeps.
            result = GvcpReadRegisters(camera, kGvcpHeartbeatTimeout, &timeoutMs, 1);
        }
        uint32_t pauseMs = GigELimits::kHeartbeatRetryMs;
        if (result == HalStatus::kOk && timeoutMs != 0) {
            // The pause is half the reported timeout, never shorter than kHeartbeatMinimumMs, so
            // 3000 gives 1500 ms. A failed read or a zero timeout retries after kHeartbeatRetryMs.
            pauseMs = std::max(timeoutMs / 2, GigELimits::kHeartbeatMinimumMs);
        }
        std::unique_lock<std::mutex> lock(camera->heartbeatMutex);
        // The predicate ends the pause early once heartbeatRun is cleared, and spurious wakeups
        // re-check it.
        camera->heartbeatWake.wait_for(lock, std::chrono::milliseconds(pauseMs),
                                       [camera] { return !camera->heartbeatRun.load(); });
    }
}

void StartHeartbeat(GigECameraInfo* camera) {
    // The flag is set before the thread starts, so the loop's first check sees it true.
    camera->heartbeatRun = true;
    camera->heartbeatThread = std::thread(HeartbeatThread, camera);
}

// ---- Discovery -----------------------------------------------------------------------------

// The IP configuration file limits discovery to the interface it names. Read anew for every
// interface; absent: every interface; a word that is no address: none.
bool InterfaceAllowed(in_addr localAddress) {
    // The file is reopened on every call, so an edit takes effect at the next enumeration. Only
    // its first word is compared.
    std::ifstream file(kx2platform::Settings::Instance().IpConfigFile());
    if (!file.is_open()) return true;
    std::string word;
    file >> word;
    in_addr named{};
    if (::inet_pton(AF_INET, word.c_str(), &named) != 1) return false;
    return named.s_addr == localAddress.s_addr;
}

std::shared_ptr<UdpSocket> OpenControlSocket(in_addr localAddress) {
    int error = 0;
    std::shared_ptr<UdpSocket> socket = UdpSocket::Create(&error);
    if (!socket) return nullptr;
    bool bound = false;
    // Consecutive local ports from kFirstLocalPort are tried, up to kLocalPortTries of them, and
    // the first that binds is kept.
    for (uint32_t i = 0; i < GigELimits::kLocalPortTries && !bound; ++i) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr = localAddress;
        local.sin_port = htons(uint16_t(GigELimits::kFirstLocalPort + i));
        bound = socket->Bind(local) == 0;
    }
    // The socket is held only by this shared_ptr, so returning nullptr releases it.
    if (!bound || socket->SetBroadcast(true) != 0) return nullptr;
    return socket;
}

bool AlreadyListed(GigECameraInfo** cameras, uint32_t count, in_addr address) {
    for (uint32_t i = 0; i < count; ++i) {
        // Cameras are compared by IP address only. A camera answering on two interfaces is listed
        // once, with the socket of the interface scanned first.
        if (cameras[i]->cameraAddress.sin_addr.s_addr == address.s_addr) return true;
    }
    return false;
}

// Broadcasts the discovery read on one interface and lists every camera that answers.
void DiscoverOnInterface(const kx2platform::NetworkAdapter& adapter, uint16_t cameraPort,
                         GigECameraInfo** cameras, uint32_t capacity, uint32_t* count) {
    // One socket is opened per interface and shared through shared_ptr by every camera found on
    // it. The last record to release it closes it.
    std::shared_ptr<UdpSocket> socket = OpenControlSocket(adapter.address);
    if (!socket) return;
    sockaddr_in localAddress{};
    // The address is read after binding so that each record keeps the local port that was actually
    // chosen.
    socket->LocalAddress(&localAddress);
    sockaddr_in broadcast{};
    broadcast.sin_family = AF_INET;
    broadcast.sin_addr = adapter.Broadcast();
    broadcast.sin_port = htons(cameraPort);

    // Discovery holds the control mutex for its whole listening time, up to kDiscoveryMaxMs, so
    // all other control transactions wait.
    std::lock_guard<std::mutex> lock(HAL_GigEControlMutex());
    uint8_t request[GigENativePacket::kHeaderSize];
    uint8_t code = 0;
    GigENativePacket::SpaceCode(0xFFFF, &code);
    size_t size = GigENativePacket::EncodeReadRequest(code, kDiscoveryAddress, 4, request);
    if (socket->SendTo(request, size, broadcast) != static_cast<ssize_t>(size)) return;

    const auto end = Clock::now() + std::chrono::milliseconds(GigELimits::kDiscoveryMaxMs);
    uint8_t buffer[kReceiveCapacity];
    while (*count < capacity) {
        // Each wait is capped by kReceiveTimeoutMs and by the discovery deadline. A quiet gap of
        // kReceiveTimeoutMs therefore ends the listening before kDiscoveryMaxMs.
        uint32_t waitMs = std::min(GigELimits::kReceiveTimeoutMs, RemainingMs(end));
        if (waitMs == 0) break;
        sockaddr_in source{};
        ssize_t received = socket->ReceiveFrom(buffer, sizeof(buffer), &source, waitMs);
        if (received == -ENOBUFS || received == -EINTR) continue;
        if (received < 0) break;  // the time-out after the last answer
        GigENativePacket::Answer answer;
        // Only datagrams that decode as a 4-byte read answer for kDiscoveryAddress count as
        // cameras.
        if (!GigENativePacket::DecodeAnswer(buffer, size_t(received), &answer) ||
            !GigENativePacket::IsReadAnswer(answer, kDiscoveryAddress, 4)) {
            continue;
        }
        if (AlreadyListed(cameras, *count, source.sin_addr)) continue;
        // Each new record belongs to the caller's array from here, and HAL_GigEFreeCamera releases
        // it.
        auto* camera = new GigECameraInfo();
        camera->controlSocket = socket;
        camera->cameraAddress = source;
        camera->localAddress = localAddress;
        cameras[(*count)++] = camera;
    }
}

// Reads the control channel privilege; cameras that answer GVCP get their heartbeat, the others
// stay listed only when Strellix cameras are enumerated.
void ProbeCameras(GigECameraInfo** cameras, uint32_t* count, bool strellix) {
    uint32_t i = 0;
    while (i < *count) {
        GigECameraInfo* camera = cameras[i];
        // The counter is reset so the probe's request carries id 1.
        camera->gvcpRequestId = 0;
        uint32_t privilege = 0;
        HALResult result;
        {
            std::lock_guard<std::mutex> lock(HAL_GigEControlMutex());
            result = GvcpReadRegisters(camera, kGvcpControlChannelPrivilege, &privilege, 1);
        }
        if (result == HalStatus::kOk) {
            camera->isGvcp = 1;
            // The counter is reset again after a successful probe, before the heartbeat starts
            // taking ids.
            camera->gvcpRequestId = 0;
            StartHeartbeat(camera);
            ++i;
        } else if (strellix) {
            // Turning broadcast off affects the socket shared by every camera found on this
            // interface.
            camera->controlSocket->SetBroadcast(false);
            camera->isGvcp = 0;
            ++i;
        } else {
            // Freeing the record, then shifting the tail left one place, keeps the order. i stays
            // put because slot i now holds the next camera: with [A, B, C] and B dropped, the list
            // becomes [A, C], count 2, and C is probed next.
            HAL_GigEFreeCamera(camera);
            std::copy(cameras + i + 1, cameras + *count, cameras + i);
            --*count;
        }
    }
}

// ---- Configuration ROM -----------------------------------------------------------------------

HALResult ReadRomQuadlet(GigECameraInfo* camera, uint32_t address, uint32_t* value) {
    // This takes the control mutex itself, so callers must not already hold it; std::mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(HAL_GigEControlMutex());
    return RoutedTransaction(camera, false, address, 0xFFFF, value, 1);
}

// The key of a directory entry is its top byte.
uint8_t KeyOf(uint32_t entry) { return uint8_t(entry >> 24); }
uint32_t Target(uint32_t entryAddress, uint32_t entry) {
    // The low 24 bits are an offset in quadlets from the entry's own address. An entry at
    // 0xF0000418 with offset 3 therefore points to 0xF0000424.
    return entryAddress + 4 * (entry & 0x00FFFFFF);
}

// Finds the first of `entries` directory entries after `directory` with `key`; 3 when none.
HALResult FindEntry(GigECameraInfo* camera, uint32_t directory, uint32_t entries, uint8_t key,
                    uint32_t* target) {
    // The quadlet at directory itself is skipped; entries are read from directory + 4 onward.
    for (uint32_t i = 1; i <= entries; ++i) {
        uint32_t entry = 0;
        HALResult result = ReadRomQuadlet(camera, directory + 4 * i, &entry);
        // A read error ends the search with that error, which differs from not found.
        if (result != HalStatus::kOk) return result;
        if (KeyOf(entry) == key) {
            *target = Target(directory + 4 * i, entry);
            return HalStatus::kOk;
        }
    }
    return GigEStatus::kTransactionFailed;
}

// Text quadlets of a leaf (its length minus the two descriptor quadlets); 3 when none.
HALResult LeafTextQuadlets(GigECameraInfo* camera, uint32_t leaf, uint32_t* header,
                           uint32_t* quadlets) {
    HALResult result = ReadRomQuadlet(camera, leaf, header);
    if (result != HalStatus::kOk) return result;
    // The leaf length sits in the upper 16 bits of its header. A header of 0x00070000 gives 7, and
    // so 5 text quadlets.
    uint32_t leafLength = *header >> 16;
    if (leafLength <= 2) return GigEStatus::kTransactionFailed;
    *quadlets = leafLength - 2;
    return HalStatus::kOk;
}

// Checks one name buffer's room; 3 with the needed size when it is too small.
HALResult CheckRoom(const char* name, uint32_t* length, uint32_t quadlets) {
    // Room is four bytes per quadlet plus a terminator, so 5 quadlets need 21 bytes.
    uint32_t needed = 4 * quadlets + 1;
    if (name == nullptr || *length < needed) {
        *length = needed;
        // A null buffer acts as a size query: the needed length is stored and kOk returned.
        return name == nullptr ? HalStatus::kOk : GigEStatus::kTransactionFailed;
    }
    return HalStatus::kOk;
}

HALResult ReadLeafText(GigECameraInfo* camera, uint32_t leaf, uint32_t quadlets, char* name,
                       uint32_t* length) {
    uint32_t characters = 0;
    for (uint32_t i = 0; i < quadlets; ++i) {
        uint32_t value = 0;
        // The text begins 12 bytes into the leaf, after the header and the two descriptor
        // quadlets.
        HALResult result = ReadRomQuadlet(camera, leaf + 12 + 4 * i, &value);
        if (result != HalStatus::kOk) return result;
        for (int shift = 24; shift >= 0; shift -= 8) {
            char c = char((value >> shift) & 0xFF);
            // Bytes are stored most significant first: shift 24 goes to offset 0 and shift 0 to
            // offset 3.
            name[4 * i + uint32_t(3 - shift / 8)] = c;
            if (c != 0) ++characters;
        }
    }
    // The terminator goes at the count of nonzero bytes, so trailing zero padding is cut off. Nine
    // characters padded to 12 bytes end at index 9 with length 9.
    name[characters] = '\0';
    *length = characters;
    return HalStatus::kOk;
}

}  // namespace

std::mutex& HAL_GigEControlMutex() {
    // This single function-local mutex, built on first call, serialises all control traffic of
    // every camera: discovery, probing, the heartbeat and the public reads and writes.
    static std::mutex controlMutex;
    return controlMutex;
}

HALResult HAL_GigEEnumerateCameras(GigECameraInfo** cameras, uint32_t* count) {
    // On entry *count is the capacity of cameras; on return it is the number of records found.
    if (count == nullptr) return HalStatus::kOk;
    if (cameras == nullptr ||
        kx2platform::Settings::Instance().IsSwitchOn("DisableGigEEnumeration")) {
        *count = 0;
        return HalStatus::kOk;
    }
    // Any failure collapses to zero cameras with kOk, so a missing adapter list and an empty
    // network look the same to the caller.
    if (HAL_InitializeComm(cameras, count) != HalStatus::kOk) *count = 0;
    return HalStatus::kOk;
}

HALResult HAL_InitializeComm(GigECameraInfo** cameras, uint32_t* count) {
    if (cameras == nullptr || count == nullptr) return HalStatus::kInvalidArgument;
    // The capacity is read before *count is reset to serve as the running count.
    const uint32_t capacity = *count;
    *count = 0;
    const bool strellix = kx2platform::Settings::Instance().IsSwitchOn("EnableStrellixEnumeration");
    std::vector<kx2platform::NetworkAdapter> adapters;
    if (kx2platform::ListIpv4Adapters(&adapters) != 0) return GigEStatus::kNoSpaceOrNothingFound;
    const uint16_t cameraPort = CameraPort();
    for (const auto& adapter : adapters) {
        // Scanning stops once the array is full, so later interfaces are not tried.
        if (*count >= capacity) break;
        if (!InterfaceAllowed(adapter.address)) continue;
        DiscoverOnInterface(adapter, cameraPort, cameras, capacity, count);
    }
    // ProbeCameras may still drop every camera, in which case kOk is returned with *count at 0.
    if (*count == 0) return GigEStatus::kNoSpaceOrNothingFound;
    ProbeCameras(cameras, count, strellix);
    return HalStatus::kOk;
}

HALResult HAL_DeinitializeComm(GigECameraInfo* camera) {
    if (camera == nullptr) return HalStatus::kInvalidArgument;
    {
        // The flag is cleared under heartbeatMutex, so the thread cannot test the predicate, see
        // true, and then begin waiting after the notification has already gone.
        std::lock_guard<std::mutex> lock(camera->heartbeatMutex);
        camera->heartbeatRun = false;
    }
    camera->heartbeatWake.notify_all();
    // The heartbeat's sleep ends at the notification and its read is bounded by the receive
    // deadline, so this join is prompt.
    if (camera->heartbeatThread.joinable()) camera->heartbeatThread.join();
    // The last record to let go of the interface's socket closes it.
    std::lock_guard<std::mutex> lock(HAL_GigEControlMutex());
    camera->controlSocket.reset();
    return HalStatus::kOk;
}

HALResult HAL_GigEFreeCamera(GigECameraInfo* camera) {
    if (camera == nullptr) return HalStatus::kInvalidArgument;
    // Its result is ignored; with a non-null camera it returns kOk.
    HAL_DeinitializeComm(camera);
    // Removing the pointer from any camera array is left to the caller, as ProbeCameras does.
    delete camera;
    return HalStatus::kOk;
}

HALResult HAL_GigEIsNonGev(GigECameraInfo* camera, uint8_t* isNonGev) {
    if (camera == nullptr || isNonGev == nullptr) return HalStatus::kInvalidArgument;
    *isNonGev = camera->isGvcp ? 0 : 1;
    return HalStatus::kOk;
}

HALResult HAL_GigEReadQuadlet(GigECameraInfo* camera, uint32_t addressLow, uint16_t addressHigh,
                              uint32_t* value) {
    if (!Usable(camera) || value == nullptr) return HalStatus::kInvalidArgument;
    std::lock_guard<std::mutex> lock(HAL_GigEControlMutex());
    // addressHigh selects the native space and is ignored when the address routes to GVCP.
    return RoutedTransaction(camera, false, addressLow, addressHigh, value, 1);
}

HALResult HAL_GigEWriteQuadlet(GigECameraInfo* camera, uint32_t addressLow, uint16_t addressHigh,
                               uint32_t value) {
    if (!Usable(camera)) return HalStatus::kInvalidArgument;
    std::lock_guard<std::mutex> lock(HAL_GigEControlMutex());
    // The write reads from this local copy of value.
    return RoutedTransaction(camera, true, addressLow, addressHigh, &value, 1);
}

HALResult HAL_GigEReadBlock(GigECameraInfo* camera, uint32_t addressLow, uint16_t addressHigh,
                            uint32_t* data, uint32_t quadlets) {
    // Zero quadlets with null data is accepted, transfers nothing and returns kOk.
    if (!Usable(camera) || (data == nullptr && quadlets != 0)) return HalStatus::kInvalidArgument;
    return RoutedBlock(camera, false, addressLow, addressHigh, data, quadlets);
}

HALResult HAL_GigEWriteBlock(GigECameraInfo* camera, uint32_t addressLow, uint16_t addressHigh,
                             const uint32_t* data, uint32_t quadlets) {
    if (!Usable(camera) || (data == nullptr && quadlets != 0)) return HalStatus::kInvalidArgument;
    // Writes only read from the buffer.
    return RoutedBlock(camera, true, addressLow, addressHigh, const_cast<uint32_t*>(data),
                       quadlets);
}

HALResult HAL_GigEReadGVCPRegister(GigECameraInfo* camera, uint32_t address, uint32_t* value) {
    if (!Usable(camera) || value == nullptr) return HalStatus::kInvalidArgument;
    std::lock_guard<std::mutex> lock(HAL_GigEControlMutex());
    // This is always GVCP, whether or not the camera was found to speak it, and whatever the
    // address; no routing applies.
    return GvcpReadRegisters(camera, address, value, 1);
}

HALResult HAL_GigEWriteGVCPRegister(GigECameraInfo* camera, uint32_t address, uint32_t value) {
    if (!Usable(camera)) return HalStatus::kInvalidArgument;
    std::lock_guard<std::mutex> lock(HAL_GigEControlMutex());
    return GvcpWriteRegisters(camera, address, &value, 1);
}

HALResult HAL_GigEReadGVCPRegisterBlock(GigECameraInfo* camera, uint32_t address, uint32_t* data,
                                        uint32_t quadlets) {
    if (!Usable(camera) || (data == nullptr && quadlets != 0)) return HalStatus::kInvalidArgument;
    // The block goes in chunks of kGvcpChunkRegisters, with the control mutex held for all of
    // them.
    return GvcpReadBlock(camera, address, data, quadlets);
}

HALResult HAL_GigELogWrite(const char* text) {
    (void)text;
    return HalStatus::kOk;
}

HALResult HAL_GigEGetConfigInfo(GigECameraInfo* camera, uint32_t* commandRegisterOffset,
                                uint32_t* vendorLeafHeader, uint32_t* uniqueIdLow, char* vendorName,
                                char* modelName, uint32_t* vendorLength, uint32_t* modelLength) {
    // vendorName and modelName may be null, which turns the call into a size query.
    if (!Usable(camera) || commandRegisterOffset == nullptr || vendorLeafHeader == nullptr ||
        uniqueIdLow == nullptr || vendorLength == nullptr || modelLength == nullptr) {
        return HalStatus::kInvalidArgument;
    }
    // A failure of this first read is reported as kInvalidArgument, whatever its cause.
    if (ReadRomQuadlet(camera, kUniqueIdLowAddress, uniqueIdLow) != HalStatus::kOk) {
        return HalStatus::kInvalidArgument;
    }
    uint32_t unitDirectory = 0, dependentDirectory = 0;
    // The walk goes root directory, then unit directory, then unit-dependent directory, then that
    // directory's entries; each step's error ends the call.
    HALResult result = FindEntry(camera, kRootDirectoryAddress, kRootEntriesSearched,
                                 kKeyUnitDirectory, &unitDirectory);
    if (result != HalStatus::kOk) return result;
    result = FindEntry(camera, unitDirectory, kDirectoryEntriesSearched, kKeyUnitDependentDirectory,
                       &dependentDirectory);
    if (result != HalStatus::kOk) return result;

    uint32_t vendorLeaf = 0, modelLeaf = 0;
    // A later entry with the same key overwrites an earlier one. commandRegisterOffset keeps the
    // caller's value when its key is absent, and is stored as a byte offset (four times the entry
    // value), not added to any address.
    for (uint32_t i = 1; i <= kDirectoryEntriesSearched; ++i) {
        uint32_t address = dependentDirectory + 4 * i;
        uint32_t entry = 0;
        result = ReadRomQuadlet(camera, address, &entry);
        if (result != HalStatus::kOk) return result;
        switch (KeyOf(entry)) {
            case kKeyCommandRegisterBase:
                *commandRegisterOffset = 4 * (entry & 0x00FFFFFF);
                break;
            case kKeyVendorNameLeaf:
                vendorLeaf = Target(address, entry);
                break;
            case kKeyModelNameLeaf:
                modelLeaf = Target(address, entry);
                break;
            default:
                break;
        }
    }
    // 0 marks a leaf key that was not seen among the searched entries.
    if (vendorLeaf == 0 || modelLeaf == 0) return GigEStatus::kTransactionFailed;

    uint32_t vendorQuadlets = 0, modelQuadlets = 0, modelHeader = 0;
    // The vendor leaf header is returned to the caller, while the model header is read only for
    // its length.
    result = LeafTextQuadlets(camera, vendorLeaf, vendorLeafHeader, &vendorQuadlets);
    if (result != HalStatus::kOk) return result;
    result = LeafTextQuadlets(camera, modelLeaf, &modelHeader, &modelQuadlets);
    if (result != HalStatus::kOk) return result;

    // Both sizes are checked before any text is read. A too-small vendor buffer returns
    // kTransactionFailed with vendorLength updated and modelLength untouched.
    result = CheckRoom(vendorName, vendorLength, vendorQuadlets);
    if (result != HalStatus::kOk) return result;
    result = CheckRoom(modelName, modelLength, modelQuadlets);
    // With either buffer null the call ends here after the size checks, reading no text, so a
    // first call with nulls gives the lengths to allocate.
    if (result != HalStatus::kOk || modelName == nullptr || vendorName == nullptr) return result;

    // On success each length becomes its count of nonzero characters rather than the buffer size.
    result = ReadLeafText(camera, vendorLeaf, vendorQuadlets, vendorName, vendorLength);
    if (result != HalStatus::kOk) return result;
    return ReadLeafText(camera, modelLeaf, modelQuadlets, modelName, modelLength);
}

}  // namespace Korvex2

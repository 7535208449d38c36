// The virtual camera's stream sender: watches the stream registers and sends pattern frames in
// GVSP or native stream packets over UDP on loopback.
#include "vcam/GigEStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace kx2vcam {

namespace {

// Keeps the low 16 bits of a register, for both the port and the packet size.
constexpr uint32_t kPortMask = 0xFFFF;
constexpr uint32_t kIsoEnableBit = 0x80000000;
// A packet-size register outside this range falls back to the default packet size.
constexpr uint32_t kMinimumPacketSize = 576;
constexpr uint32_t kMaximumPacketSize = 9000;
constexpr size_t kGvspHeader = 8;
// A native stream packet starts with only a 2-byte big-endian packet index.
constexpr size_t kNativeHeader = 2;
// Values of the format byte in the GVSP header.
constexpr uint8_t kLeader = 1;
constexpr uint8_t kTrailer = 2;
constexpr uint8_t kPayload = 3;
// Body sizes of the leader and trailer; only the payload type is filled in, and the rest stays
// zero.
constexpr size_t kLeaderBody = 36;
constexpr size_t kTrailerBody = 8;
constexpr uint16_t kPayloadTypeImage = 0x0001;
// While not streaming, the registers are read again every 2 ms.
constexpr int kIdlePollMs = 2;
// Asked for so that a whole frame's burst of packets can be queued at once; a refusal is ignored.
constexpr int kSendBufferBytes = 4 * 1024 * 1024;

bool IsLoopback(uint32_t networkOrder) { return (ntohl(networkOrder) >> 24) == 127; }

void PutGvspHeader(std::vector<uint8_t>* packet, uint16_t blockId, uint8_t format,
                   uint32_t packetId) {
    // assign resets the packet to eight zero bytes, so reusing the buffer for the trailer clears
    // the leader's body. Bytes 0-1 stay zero, and the packet id takes 24 bits: 0x010203 gives 01
    // 02 03.
    packet->assign(kGvspHeader, 0);
    (*packet)[2] = uint8_t(blockId >> 8);
    (*packet)[3] = uint8_t(blockId);
    (*packet)[4] = format;
    (*packet)[5] = uint8_t(packetId >> 16);
    (*packet)[6] = uint8_t(packetId >> 8);
    (*packet)[7] = uint8_t(packetId);
}

}  // namespace

GigEStream::GigEStream(CameraModel& camera, Options options)
    : camera_(camera),
      options_(std::move(options)),
      imageSize_(options_.imageSize),
      frameIntervalMs_(options_.frameIntervalMs) {}

GigEStream::~GigEStream() { Stop(); }

uint8_t GigEStream::PatternByte(uint32_t frame, uint32_t offset) {
    // The first four bytes carry the frame number big-endian, so frame 5 begins 00 00 00 05. Later
    // bytes mix offset and frame: offset 300 in frame 5 gives 3900 + 35 + 1 = 3936, kept as 3936
    // mod 256 = 96.
    if (offset < 4) return uint8_t(frame >> (24 - 8 * offset));
    return uint8_t(offset * 13 + frame * 7 + (offset >> 8));
}

bool GigEStream::Start(std::string* error) {
    in_addr ip{};
    if (::inet_pton(AF_INET, options_.address.c_str(), &ip) != 1 || !IsLoopback(ip.s_addr)) {
        *error = "the virtual camera streams only from a 127.0.0.0/8 address";
        return false;
    }
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        *error = "cannot make the stream socket";
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = ip;
    socklen_t length = sizeof(local);
    // Bound to port 0 so that the kernel picks one; getsockname reads it back for the source-port
    // register.
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        *error = "cannot bind the stream socket to " + options_.address;
        ::close(socket_);
        socket_ = -1;
        return false;
    }
    int bytes = kSendBufferBytes;
    (void)::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
    // A zero packet size is seeded with the default, and a nonzero one is kept.
    if (options_.gvcp) {
        const uint16_t space = CameraModel::kRegisterSpace;
        camera_.PokeQuadlet(space, kStreamChannelSourcePort, ntohs(local.sin_port));
        if ((camera_.PeekQuadlet(space, kStreamChannelPacketSize) & kPortMask) == 0) {
            camera_.PokeQuadlet(space, kStreamChannelPacketSize, options_.defaultPacketSize);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared before the thread starts, because an earlier Stop leaves it set.
        stop_ = false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

void GigEStream::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    // Wakes Run from its wait; a frame already being sent is finished before the join returns.
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // The descriptor is reset to -1, so the destructor's second Stop closes nothing twice.
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

void GigEStream::SetImageSize(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    imageSize_ = bytes;
}

void GigEStream::SetFrameInterval(int milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    frameIntervalMs_ = milliseconds;
}

void GigEStream::DropPacketNext(int frames, uint32_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    dropFrames_ = frames;
    dropIndex_ = index;
}

void GigEStream::ReorderNext(int frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    reorderFrames_ = frames;
}

// Whether the registers ask for a stream, and where to.
bool GigEStream::Streaming(Target* target) {
    const uint16_t space = CameraModel::kRegisterSpace;
    // The stream is on only while the top bit of kIsoEnable is set, and this is checked before
    // every frame.
    if ((camera_.PeekQuadlet(space, kIsoEnable) & kIsoEnableBit) == 0) return false;
    if (options_.gvcp) {
        // The registers hold host order, which is converted to network order for sendto.
        target->port = htons(uint16_t(camera_.PeekQuadlet(space, kStreamChannelPort) & kPortMask));
        target->address = htonl(camera_.PeekQuadlet(space, kStreamChannelDestination));
        target->packetSize = camera_.PeekQuadlet(space, kStreamChannelPacketSize) & kPortMask;
        // Example: a register value of 0 or 65000 gives the default.
        if (target->packetSize < kMinimumPacketSize || target->packetSize > kMaximumPacketSize) {
            target->packetSize = options_.defaultPacketSize;
        }
    } else {
        in_addr host{};
        // A native camera streams to the fixed host, port and packet size given in its options.
        if (::inet_pton(AF_INET, options_.nativeHost.c_str(), &host) != 1) return false;
        target->address = host.s_addr;
        target->port = htons(options_.nativePort);
        target->packetSize = options_.nativePacketSize;
    }
    // Never anywhere but loopback.
    return target->port != 0 && IsLoopback(target->address);
}

void GigEStream::Run() {
    for (;;) {
        Target target;
        const bool streaming = Streaming(&target);
        // Frame numbers follow framesSent_, so the first frame is 0 and gets block id 1.
        if (streaming) SendFrame(target, uint32_t(framesSent_.load()));
        std::unique_lock<std::mutex> lock(mutex_);
        // The interval runs from the end of one frame to the start of the next; the wait ends
        // early only on Stop.
        const int waitMs = streaming ? frameIntervalMs_ : kIdlePollMs;
        wake_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return stop_; });
        if (stop_) return;
    }
}

void GigEStream::SendPacket(const Target& target, const std::vector<uint8_t>& packet) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = target.address;
    to.sin_port = target.port;
    (void)::sendto(socket_, packet.data(), packet.size(), MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

void GigEStream::SendFrame(const Target& target, uint32_t frame) {
    uint32_t imageSize = 0;
    bool drop = false, reorder = false;
    uint32_t dropIndex = 0;
    {
        // The image size and the fault counts are taken once per frame, so a change made during a
        // frame applies to the next one.
        std::lock_guard<std::mutex> lock(mutex_);
        imageSize = imageSize_;
        if (dropFrames_ > 0) {
            --dropFrames_;
            drop = true;
            dropIndex = dropIndex_;
        }
        if (reorderFrames_ > 0) {
            --reorderFrames_;
            reorder = true;
        }
    }
    const size_t header = options_.gvcp ? kGvspHeader : kNativeHeader;
    // Example: a 1500-byte packet with the 8-byte GVSP header holds 1492 bytes, and 4000 bytes
    // then need (4000 + 1491) / 1492 = 3 data packets. An image size of 0 gives no data packets,
    // only the leader and the trailer.
    const uint32_t chunk = uint32_t(target.packetSize - header);
    const uint32_t packets = (imageSize + chunk - 1) / chunk;
    const uint16_t blockId = uint16_t(frame + 1);

    // The data packets in sending order.
    std::vector<std::vector<uint8_t>> data(packets);
    for (uint32_t k = 0; k < packets; ++k) {
        std::vector<uint8_t>& packet = data[k];
        if (options_.gvcp) {
            // GVSP data packets are numbered from 1, after the leader's 0.
            PutGvspHeader(&packet, blockId, kPayload, k + 1);
        } else {
            // Native packets are numbered from 0 and keep the low 16 bits of the index.
            packet = {uint8_t(k >> 8), uint8_t(k)};
        }
        const uint32_t begin = k * chunk;
        const uint32_t end = std::min(imageSize, begin + chunk);
        for (uint32_t offset = begin; offset < end; ++offset) {
            packet.push_back(PatternByte(frame, offset));
        }
    }
    // Swaps the second and third data packets; with two or fewer the frame goes out in order, but
    // the count is used up anyway.
    if (reorder && packets > 2) std::swap(data[1], data[2]);

    std::vector<uint8_t> packet;
    if (options_.gvcp) {
        PutGvspHeader(&packet, blockId, kLeader, 0);
        packet.resize(kGvspHeader + kLeaderBody, 0);
        packet[kGvspHeader + 2] = uint8_t(kPayloadTypeImage >> 8);
        packet[kGvspHeader + 3] = uint8_t(kPayloadTypeImage);
        SendPacket(target, packet);
    }
    for (uint32_t k = 0; k < packets; ++k) {
        // dropIndex is a 0-based position in sending order, so after a swap index 1 skips the
        // packet numbered third.
        if (drop && k == dropIndex) continue;
        SendPacket(target, data[k]);
    }
    if (options_.gvcp) {
        // The trailer's id follows the last data packet, giving 4 after three data packets, even
        // when one was dropped.
        PutGvspHeader(&packet, blockId, kTrailer, packets + 1);
        packet.resize(kGvspHeader + kTrailerBody, 0);
        // Only the low byte of the payload type is written; the high byte is still zero from the
        // reset.
        packet[kGvspHeader + 3] = uint8_t(kPayloadTypeImage);
        SendPacket(target, packet);
    }
    // Counted once the trailer is out, whether or not a packet was dropped.
    ++framesSent_;
}

}  // namespace kx2vcam

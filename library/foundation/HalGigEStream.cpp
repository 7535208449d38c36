// GigE stream reception: stream set-up, the grab threads of the GVSP, native and filter-driver
// paths, buffer requeue and the process-shared counter that gives filter streams their ports.
#include "library/foundation/HalGigEStream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "library/foundation/GigEFilterDriver.h"
#include "library/foundation/HalGigE.h"
#include "platform/Settings.h"
#include "platform/UdpSocket.h"

namespace Korvex2 {

namespace {

using kx2platform::UdpSocket;

constexpr uint16_t kRegisterSpaceHigh = 0xFFFF;
constexpr uint32_t kPacketSizeMask = 0x0000FFFF;
constexpr uint32_t kFirewallPacketBytes = 4;
constexpr uint32_t kGvspOverhead = GigEStreamPacket::kGvspHeaderSize;
constexpr uint32_t kNativeOverhead = GigEStreamPacket::kNativeHeaderSize;

// Guards the `stream` pointer of every camera record: set up and dropped by the set-up and
// clean-up, read by the requeue, which runs without the interface mutex.
std::mutex& StreamPointerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<IsoPrivateGigEInfo> StreamOf(GigECameraInfo* camera) {
    std::lock_guard<std::mutex> lock(StreamPointerMutex());
    return camera->stream;
}

void SetStream(GigECameraInfo* camera, std::shared_ptr<IsoPrivateGigEInfo> stream) {
    std::shared_ptr<IsoPrivateGigEInfo> old;
    {
        std::lock_guard<std::mutex> lock(StreamPointerMutex());
        old = std::move(camera->stream);
        camera->stream = std::move(stream);
    }
    // A replaced section stops its own grab thread, outside the pointer lock.
    old.reset();
}

uint32_t CeilDiv(uint32_t a, uint32_t b) {
    return b == 0 ? 0 : uint32_t((uint64_t(a) + b - 1) / b);
}

// --- The shared port counter -----------------------------------------------------------------

uint16_t FirstStreamPort() {
    long port = kx2platform::Settings::Instance().GetNumber("GigEStreamFirstPort",
                                                            GigEStreamLimits::kFirstStreamPort);
    if (port <= 0 || port + GigEStreamLimits::kStreamPortTries > 65536) {
        return GigEStreamLimits::kFirstStreamPort;
    }
    return uint16_t(port);
}

// The name of the counter's shared-memory object, when the setting holds one shm_open takes.
std::string CounterName() {
    std::string name = kx2platform::Settings::Instance().GetString("GigEStreamCounterName",
                                                                   kStreamPortCounterName);
    // The settings check refuses a name outside the rule; one set by other means falls back.
    return kx2platform::IsSharedMemoryName(name) ? name : kStreamPortCounterName;
}

// Maps the 4-byte counter, creating it (zero) when no process has it yet. Null on failure.
uint32_t* MapCounter() {
    int fd = ::shm_open(CounterName().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat info {};
    // A new object has size 0; growing it to 4 bytes fills it with zero.
    if (::fstat(fd, &info) != 0 ||
        (info.st_size < off_t(sizeof(uint32_t)) && ::ftruncate(fd, sizeof(uint32_t)) != 0)) {
        ::close(fd);
        return nullptr;
    }
    void* mapped = ::mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);  // the mapping keeps the object
    return mapped == MAP_FAILED ? nullptr : static_cast<uint32_t*>(mapped);
}

void UnmapCounter(uint32_t* counter) { ::munmap(counter, sizeof(uint32_t)); }

// Takes one share: the port is 8881 + the count before. The change is one atomic step, so
// processes starting streams at the same time get different ports.
HALResult TakePortShare(uint16_t* port) {
    uint32_t* counter = MapCounter();
    if (counter == nullptr) return GigEStreamStatus::kFailed;
    uint32_t before = __atomic_fetch_add(counter, 1u, __ATOMIC_SEQ_CST);
    UnmapCounter(counter);
    *port = uint16_t(FirstStreamPort() + before);
    return HalStatus::kOk;
}

// Gives one share back; never below zero.
HALResult ReleasePortShare() {
    uint32_t* counter = MapCounter();
    if (counter == nullptr) return GigEStreamStatus::kFailed;
    uint32_t value = __atomic_load_n(counter, __ATOMIC_SEQ_CST);
    while (value > 0 && !__atomic_compare_exchange_n(counter, &value, value - 1, false,
                                                     __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
    UnmapCounter(counter);
    return HalStatus::kOk;
}

// --- Set-up helpers --------------------------------------------------------------------------

void InitBuffers(IsoPrivateGigEInfo* stream) { stream->packetBuffer.assign(stream->packetSize, 0); }

void FreeBuffers(IsoPrivateGigEInfo* stream) {
    stream->packetBuffer.clear();
    stream->packetBuffer.shrink_to_fit();
}

HALResult InitIsoSocket(GigECameraInfo* camera, IsoPrivateGigEInfo* stream) {
    int error = 0;
    std::unique_ptr<UdpSocket> socket = UdpSocket::Create(&error);
    if (!socket) return GigEStreamStatus::kNoSocket;
    const uint16_t firstPort = FirstStreamPort();
    bool bound = false;
    for (uint32_t i = 0; i < GigEStreamLimits::kStreamPortTries && !bound; ++i) {
        sockaddr_in address = camera->localAddress;
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(firstPort + i));
        if (socket->Bind(address) == 0) {
            stream->streamLocalAddress = address;
            bound = true;
        }
    }
    if (!bound) return GigEStreamStatus::kFailed;
    int bytes = GigEStreamLimits::kReceiveBufferBytes;
    if (::setsockopt(socket->Descriptor(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) != 0) {
        return GigEStreamStatus::kFailed;
    }
    stream->streamSocket = std::move(socket);
    return HalStatus::kOk;
}

// The time one frame takes on the link, from the packet count, the link speed and the
// inter-packet delay. A link speed or tick frequency of 0 leaves its term out.
HALResult EstimateFrameTime(GigECameraInfo* camera, IsoPrivateGigEInfo* stream, uint32_t* ms) {
    const double packets =
        GigEStreamPacket::FilterPacketsPerFrame(stream->imageSize, stream->packetSize);
    uint32_t low = 0, high = 0, delay = 0, speed = 0;
    HALResult result = HAL_GigEReadGVCPRegister(camera, kGvcpTickFrequencyLow, &low);
    if (result == HalStatus::kOk) {
        result = HAL_GigEReadGVCPRegister(camera, kGvcpTickFrequencyHigh, &high);
    }
    if (result == HalStatus::kOk) {
        result = HAL_GigEReadQuadlet(camera, kInterPacketDelayRegister, kRegisterSpaceHigh, &delay);
    }
    if (result == HalStatus::kOk) result = HAL_GigEReadGVCPRegister(camera, kGvcpLinkSpeed, &speed);
    if (result != HalStatus::kOk) return result;
    double seconds = 0;
    if (speed != 0) seconds += (stream->packetSize + 14.0) * packets / (speed * 1e6 * 0.125);
    const double ticks = double(high) * 4294967296.0 + low;
    if (ticks != 0) seconds += double(delay) * packets / ticks;
    const double estimate = std::floor(1000.0 * seconds);
    *ms = estimate >= double(std::numeric_limits<uint32_t>::max())
              ? std::numeric_limits<uint32_t>::max()
              : uint32_t(estimate);
    return HalStatus::kOk;
}

// Ends the grab thread: it is joined unless it has let go of itself (its path failed), in which
// case it no longer touches the section.
void EndGrabThread(IsoPrivateGigEInfo* stream) {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(stream->threadMutex);
        stream->grabRun = false;
        thread = std::move(stream->grabThread);
    }
    // Shutting the socket down wakes a receive that is waiting, so the thread ends at once.
    if (stream->streamSocket) stream->streamSocket->Shutdown();
    if (thread.joinable()) thread.join();
}

// Stops the grab thread and the camera's stream and releases the socket path. Safe to repeat.
void Cleanup(GigECameraInfo* camera, IsoPrivateGigEInfo* stream) {
    EndGrabThread(stream);
    if (stream->gvcp && camera != nullptr) {
        (void)HAL_GigEWriteGVCPRegister(camera, kGvcpStreamChannelPort, 0);
    }
    if (!stream->filterPath) {
        stream->streamSocket.reset();
        FreeBuffers(stream);
    }
    std::lock_guard<std::mutex> lock(stream->freeBuffersMutex);
    stream->freeBuffers.clear();
}

// --- Grab loops ------------------------------------------------------------------------------

void Deliver(IsoPrivateGigEInfo* stream, HALBufferEntry* entry, int32_t status) {
    // A GigE frame is one notification and carries no host time stamp here.
    entry->notificationIndex = 0;
    entry->arrivalTime = 0;
    entry->frameCounter = 0;
    stream->bufferArrived(entry, stream->callbackContext, status);
}

HALBufferEntry* TakeFreeBuffer(IsoPrivateGigEInfo* stream) {
    std::lock_guard<std::mutex> lock(stream->freeBuffersMutex);
    if (stream->freeBuffers.empty()) return nullptr;
    HALBufferEntry* entry = stream->freeBuffers.front();
    stream->freeBuffers.pop_front();
    return entry;
}

void ReturnFreeBuffer(IsoPrivateGigEInfo* stream, HALBufferEntry* entry) {
    std::lock_guard<std::mutex> lock(stream->freeBuffersMutex);
    stream->freeBuffers.push_back(entry);
}

// Receives the next stream packet from the camera into packetBuffer: its size, or 0 when nothing
// usable came (time-out, error, a stranger's or oversized datagram, or the socket shut down).
size_t ReceivePacket(IsoPrivateGigEInfo* stream) {
    sockaddr_in source{};
    ssize_t received =
        stream->streamSocket->ReceiveFrom(stream->packetBuffer.data(), stream->packetBuffer.size(),
                                          &source, GigEStreamLimits::kGrabWaitMs);
    if (received <= 0) return 0;
    if (size_t(received) > stream->packetBuffer.size()) return 0;  // cut off: unusable
    if (source.sin_addr.s_addr != stream->cameraIp.s_addr) return 0;
    return size_t(received);
}

void GevGrabLoop(IsoPrivateGigEInfo* stream) {
    HALBufferEntry* current = nullptr;
    uint32_t lastId = 0;
    uint32_t offset = 0;
    while (stream->grabRun && stream->streamSocket) {
        const size_t size = ReceivePacket(stream);
        GigEStreamPacket::Gvsp packet;
        if (size == 0 ||
            !GigEStreamPacket::DecodeGvsp(stream->packetBuffer.data(), size, &packet)) {
            continue;
        }
        switch (packet.format) {
            case GigEStreamPacket::kGvspLeader:
                if (packet.packetId != 0) break;
                // A frame still being filled is given up; its buffer waits for the next one.
                if (current != nullptr) ReturnFreeBuffer(stream, current);
                current = TakeFreeBuffer(stream);
                lastId = 0;
                offset = 0;
                break;
            case GigEStreamPacket::kGvspPayload: {
                if (current == nullptr || packet.packetId != lastId + 1) break;
                const uint32_t room = current->size > offset ? current->size - offset : 0;
                const uint32_t count = uint32_t(std::min<size_t>(packet.payloadSize, room));
                std::memcpy(current->data + offset, packet.payload, count);
                offset += count;
                lastId = packet.packetId;
                break;
            }
            case GigEStreamPacket::kGvspTrailer:
                if (current != nullptr) {
                    // Complete only when the payload packets filled the image without a gap.
                    const uint32_t needed = std::min(stream->imageSize, current->size);
                    Deliver(stream, current,
                            offset >= needed ? HalStatus::kOk : HalStatus::kImageIncomplete);
                    current = nullptr;
                }
                std::this_thread::yield();
                break;
            default:
                break;
        }
    }
}

void StrellixGrabLoop(IsoPrivateGigEInfo* stream) {
    HALBufferEntry* current = nullptr;
    bool opened = false;
    uint32_t length = 0;   // payload bytes of packet 0: the stride of the packet offsets
    uint32_t missing = 0;  // packets of the open frame still to come
    // Which packets of the open frame have arrived: a packet the network delivers twice must not
    // count twice, or a frame with a packet missing would be reported complete.
    std::vector<bool> arrived;
    while (stream->grabRun && stream->streamSocket) {
        const size_t size = ReceivePacket(stream);
        GigEStreamPacket::Native packet;
        if (size == 0 ||
            !GigEStreamPacket::DecodeNative(stream->packetBuffer.data(), size, &packet)) {
            continue;
        }
        if (packet.sequence == 0) {
            if (opened && missing > 0 && current != nullptr) {
                Deliver(stream, current, HalStatus::kImageIncomplete);
                current = nullptr;
            }
            if (current != nullptr) ReturnFreeBuffer(stream, current);
            missing = 0;
            opened = false;
            length = uint32_t(packet.payloadSize);
            // A first packet without data gives no stride: the frame is skipped.
            if (length == 0) {
                current = nullptr;
                continue;
            }
            current = TakeFreeBuffer(stream);
            missing = CeilDiv(stream->imageSize, length);
            arrived.assign(missing, false);
            opened = true;
        }
        if (!opened || current == nullptr) continue;
        const uint64_t offset = uint64_t(packet.sequence) * length;
        if (offset + packet.payloadSize > current->size) continue;
        std::memcpy(current->data + offset, packet.payload, packet.payloadSize);
        if (packet.sequence < arrived.size() && !arrived[packet.sequence]) {
            arrived[packet.sequence] = true;
            --missing;
        }
        if (missing == 0) {
            Deliver(stream, current, HalStatus::kOk);
            current = nullptr;
            opened = false;
            std::this_thread::yield();
        }
    }
}

// True when it ended because the driver failed: a wait that fails other than by time-out, or a
// broken frame's buffer the driver will not take back (the stream would be short of it for good).
bool FilterGrabLoop(IsoPrivateGigEInfo* stream) {
    while (stream->grabRun) {
        void* buffer = nullptr;
        uint32_t status = 0;
        uint8_t information[kFilterFrameInfoSize];
        if (BRDLNXWaitForBuffer(stream->filterClient, GigEStreamLimits::kGrabWaitMs, &buffer,
                                &status, information) == 1) {
            if (status == 0) {
                for (uint32_t i = 0; i < stream->bufferCount; ++i) {
                    HALBufferEntry* entry = &stream->bufferEntries[i];
                    if (entry->data == buffer) {
                        Deliver(stream, entry, HalStatus::kOk);
                        break;
                    }
                }
            } else if (BRDLNXRequeueBuffer(stream->filterClient, static_cast<uint8_t*>(buffer)) !=
                       1) {
                return true;
            }
        } else if (BRDLNXGetFailure() != FilterFailure::kTimeout) {
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

void RaisePriority() {
    // Above normal where the system allows it; an unprivileged process keeps its priority.
    (void)::nice(-1);
}

// The path failed while the stream was meant to run: the stream's owner is told, as when the
// interface closes. Its stop waits for the grab thread, so the thread first lets go of its own
// handle; when a stop has already taken the handle, that stop is under way and nobody is told.
void ReportPathFailure(IsoPrivateGigEInfo* stream) {
    IsoStopFunction failed = nullptr;
    std::weak_ptr<Iso> owner;
    std::shared_ptr<IsoPrivateGigEInfo> keep;
    {
        std::lock_guard<std::mutex> lock(stream->threadMutex);
        if (!stream->grabRun || !stream->grabThread.joinable()) return;
        // Null while the section is being destroyed, whose destructor then joins this thread.
        keep = stream->weak_from_this().lock();
        if (!keep) return;
        stream->grabThread.detach();
        failed = stream->pathFailed;
        owner = stream->owner;
    }
    if (failed == nullptr) return;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(GigEStreamLimits::kFailureTellingMs);
    for (;;) {
        failed(owner);
        // The owner's stop ends with the stop of this stream. One that came while the owner was
        // still starting the stream found nothing to stop, so the owner is told again.
        if (!keep->grabRun || owner.expired() || std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(GigEStreamLimits::kFailureRetellMs));
    }
}

void GrabThread(IsoPrivateGigEInfo* stream) {
    RaisePriority();
    if (stream->filterPath) {
        if (FilterGrabLoop(stream)) ReportPathFailure(stream);
    } else if (stream->gvcp) {
        GevGrabLoop(stream);
    } else {
        StrellixGrabLoop(stream);
    }
}

// Opens the host's path for the stream from the camera's stream source port: 0 when sent, 20
// when the camera names no source port, 1 when the send fails, or the read's failure.
HALResult SendFirewallHolePacket(GigECameraInfo* camera, IsoPrivateGigEInfo* stream) {
    uint32_t sourcePort = 0;
    HALResult result = HAL_GigEReadGVCPRegister(camera, kGvcpStreamChannelSourcePort, &sourcePort);
    if (result != HalStatus::kOk) return result;
    // The source port is the register's low half.
    const uint16_t port = uint16_t(sourcePort & kPacketSizeMask);
    if (port == 0) return HalStatus::kNotSupported;
    const uint8_t zeros[kFirewallPacketBytes] = {};
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr = stream->cameraIp;
    destination.sin_port = htons(port);
    ssize_t sent = stream->streamSocket->SendTo(zeros, sizeof(zeros), destination);
    return sent == ssize_t(sizeof(zeros)) ? HalStatus::kOk : GigEStreamStatus::kFailed;
}

// Points a GVCP camera's stream channel at the stream port with the packet size.
HALResult ProgramStreamChannel(GigECameraInfo* camera, IsoPrivateGigEInfo* stream) {
    HALResult result = HAL_GigEWriteGVCPRegister(camera, kGvcpStreamChannelDestination,
                                                 ntohl(camera->localAddress.sin_addr.s_addr));
    if (result != HalStatus::kOk) return result;
    result = HAL_GigEWriteGVCPRegister(camera, kGvcpStreamChannelPort,
                                       ntohs(stream->streamLocalAddress.sin_port));
    if (result != HalStatus::kOk) return result;
    uint32_t packetSize = 0;
    result = HAL_GigEReadGVCPRegister(camera, kGvcpStreamChannelPacketSize, &packetSize);
    if (result != HalStatus::kOk) return result;
    return HAL_GigEWriteGVCPRegister(camera, kGvcpStreamChannelPacketSize,
                                     (packetSize & ~kPacketSizeMask) | stream->packetSize);
}

}  // namespace

IsoPrivateGigEInfo::~IsoPrivateGigEInfo() {
    // The record is going: end the thread without talking to the camera.
    EndGrabThread(this);
    if (filterClient != nullptr) BRDLNXClose(filterClient);
    if (holdsPortShare) (void)ReleasePortShare();
    if (filterLibraryStarted) BRDLNXFini();
}

HALResult HAL_GigEIsoInit(GigECameraInfo* camera, const IsoStreamParams* params) {
    if (camera == nullptr || params == nullptr) return HalStatus::kInvalidArgument;
    auto stream = std::make_shared<IsoPrivateGigEInfo>();
    stream->gvcp = camera->isGvcp != 0;
    stream->cameraIp = camera->cameraAddress.sin_addr;

    // 1-2. Packet size and counts.
    stream->packetSize = GigEStreamLimits::kDefaultPacketSize;
    if (stream->gvcp) {
        uint32_t scps = 0;
        HALResult result = HAL_GigEReadGVCPRegister(camera, kGvcpStreamChannelPacketSize, &scps);
        if (result != HalStatus::kOk) return result;
        const uint32_t size = scps & kPacketSizeMask;
        if (size >= GigEStreamLimits::kMinimumPacketSize &&
            size <= GigEStreamLimits::kMaximumPacketSize) {
            stream->packetSize = size;
        }
    }
    const uint32_t overhead = stream->gvcp ? kGvspOverhead : kNativeOverhead;
    stream->imageSize = params->imageSize;
    stream->packetsPerImage = CeilDiv(params->imageSize, stream->packetSize - overhead);
    stream->imageBuffers = params->numBuffers;
    stream->packetBufferCount = stream->packetsPerImage * stream->imageBuffers;

    // 3. The path.
    BRDLNXInit();
    stream->filterLibraryStarted = true;
    stream->filterPath = stream->gvcp && BRDLNXIsDriverPresent() == 1;
    camera->useFilterDriver = stream->filterPath ? 1 : 0;
    SetStream(camera, stream);

    if (stream->filterPath) {
        uint16_t port = 0;
        if (TakePortShare(&port) != HalStatus::kOk) return GigEStreamStatus::kFailed;
        stream->holdsPortShare = true;
        stream->streamLocalAddress = camera->localAddress;
        stream->streamLocalAddress.sin_port = htons(port);
        uint32_t frameMs = 0;
        HALResult result = EstimateFrameTime(camera, stream.get(), &frameMs);
        if (result == HalStatus::kOk) {
            GigEStreamPacket::FilterBlock block;
            block.cameraAddress = ntohl(camera->cameraAddress.sin_addr.s_addr);
            block.streamPort = port;
            block.packetSize = stream->packetSize;
            block.imageSize = stream->imageSize;
            block.frameTimeMs = frameMs;
            GigEStreamPacket::EncodeFilterBlock(block, stream->filterBlock);
            if (BRDLNXOpen(stream->filterBlock, &stream->filterClient) != 1) {
                stream->filterClient = nullptr;
                result = GigEStreamStatus::kFilterOpenFailed;
            }
        }
        // A stream that never came up gives its port back at once.
        if (result != HalStatus::kOk) {
            (void)ReleasePortShare();
            stream->holdsPortShare = false;
        }
        return result;
    }

    InitBuffers(stream.get());
    HALResult result = InitIsoSocket(camera, stream.get());
    if (result == GigEStreamStatus::kFailed) Cleanup(camera, stream.get());
    return result;
}

HALResult HAL_GigEIsoStart(GigECameraInfo* camera, HALBufferArray* buffers,
                           BufferArrivedFunction arrived, void* context, IsoStopFunction failed,
                           std::weak_ptr<Iso> owner) {
    if (camera == nullptr || buffers == nullptr || arrived == nullptr ||
        (buffers->entries == nullptr && buffers->numBuffers != 0)) {
        return HalStatus::kInvalidArgument;
    }
    std::shared_ptr<IsoPrivateGigEInfo> stream = StreamOf(camera);
    if (!stream || stream->grabRun ||
        (stream->filterPath ? stream->filterClient == nullptr : !stream->streamSocket)) {
        return HalStatus::kInvalidArgument;  // not set up, or already started
    }
    // 1.
    stream->bufferCount = buffers->numBuffers;
    stream->bufferEntries = buffers->entries;
    stream->bufferArrived = arrived;
    stream->callbackContext = context;
    stream->pathFailed = failed;
    stream->owner = std::move(owner);
    {
        std::lock_guard<std::mutex> lock(stream->freeBuffersMutex);
        stream->freeBuffers.clear();
    }
    // 2. Every buffer must hold a whole image: the driver and the loops write up to imageSize.
    for (uint32_t i = 0; i < buffers->numBuffers; ++i) {
        HALBufferEntry* entry = &buffers->entries[i];
        if (entry->data == nullptr || (stream->filterPath && entry->size < stream->imageSize)) {
            Cleanup(camera, stream.get());
            return GigEStreamStatus::kFailed;
        }
        if (stream->filterPath) {
            if (BRDLNXPutBuffer(stream->filterClient, entry->data, stream->imageSize) != 1) {
                Cleanup(camera, stream.get());
                return GigEStreamStatus::kDriverRefused;
            }
        } else {
            ReturnFreeBuffer(stream.get(), entry);
        }
    }
    // 4. The camera's stream channel.
    if (stream->gvcp) {
        HALResult result = ProgramStreamChannel(camera, stream.get());
        if (result != HalStatus::kOk) {
            Cleanup(camera, stream.get());
            return result;
        }
    }
    // 5.
    if (stream->gvcp && !stream->filterPath) (void)SendFirewallHolePacket(camera, stream.get());
    {
        // The thread may fail at once and look for its handle: it waits until the handle is set.
        std::lock_guard<std::mutex> lock(stream->threadMutex);
        stream->grabRun = true;
        stream->grabThread = std::thread(GrabThread, stream.get());
    }
    return HalStatus::kOk;
}

HALResult HAL_GigEIsoStop(GigECameraInfo* camera) {
    if (camera == nullptr) return HalStatus::kInvalidArgument;
    std::shared_ptr<IsoPrivateGigEInfo> stream = StreamOf(camera);
    if (stream) Cleanup(camera, stream.get());
    return HalStatus::kOk;
}

HALResult HAL_GigEIsoCleanup(GigECameraInfo* camera) {
    if (camera == nullptr) return HalStatus::kInvalidArgument;
    std::shared_ptr<IsoPrivateGigEInfo> stream = StreamOf(camera);
    if (!stream) return HalStatus::kOk;
    // A stream cleaned up without a stop is stopped first.
    if (stream->grabRun) Cleanup(camera, stream.get());
    HALResult result = HalStatus::kOk;
    if (stream->filterClient != nullptr) {
        BRDLNXClose(stream->filterClient);
        stream->filterClient = nullptr;
    }
    if (stream->holdsPortShare) {
        result = ReleasePortShare();
        stream->holdsPortShare = false;
    }
    if (stream->filterLibraryStarted) {
        BRDLNXFini();
        stream->filterLibraryStarted = false;
    }
    stream.reset();
    SetStream(camera, nullptr);
    return result;
}

HALResult HAL_GigERequeueBuffer(GigECameraInfo* camera, HALBufferEntry* entry) {
    if (camera == nullptr || entry == nullptr) return HalStatus::kInvalidArgument;
    std::shared_ptr<IsoPrivateGigEInfo> stream = StreamOf(camera);
    if (!stream) return HalStatus::kInvalidArgument;
    if (stream->filterPath) {
        if (stream->filterClient == nullptr ||
            BRDLNXRequeueBuffer(stream->filterClient, entry->data) != 1) {
            return GigEStreamStatus::kDriverRefused;
        }
        return HalStatus::kOk;
    }
    ReturnFreeBuffer(stream.get(), entry);
    return HalStatus::kOk;
}

}  // namespace Korvex2

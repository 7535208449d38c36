// The image stream of a virtual GigE camera: while its stream registers say so, it sends frames
// of a known byte pattern to the host, as GVSP packets (GVCP camera, to the address and port in
// its stream channel registers) or as the maker's native stream packets (to a configured host
// port). Dropped and reordered packets can be injected to make incomplete frames.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vcam/CameraModel.h"

namespace kx2vcam {

class GigEStream {
  public:
    // Stream registers in the camera's register space (0xFFFF).
    static constexpr uint32_t kStreamChannelPort = 0x0D00;        // low 16 bits; 0 stops
    static constexpr uint32_t kStreamChannelPacketSize = 0x0D04;  // low 16 bits
    static constexpr uint32_t kStreamChannelDestination = 0x0D18;
    static constexpr uint32_t kStreamChannelSourcePort = 0x0D1C;  // low 16 bits
    static constexpr uint32_t kIsoEnable = 0xF0F00614;            // bit 31 starts the stream

    struct Options {
        std::string address = "127.0.0.2";  // packets leave from here; must lie in 127.0.0.0/8
        bool gvcp = true;                   // false: native stream packets
        // Where a native camera streams (it has no stream channel registers).
        std::string nativeHost = "127.0.0.1";
        uint16_t nativePort = 8881;
        uint32_t nativePacketSize = 8004;  // datagram bytes, with the 2-byte header
        // The packet size a GVCP camera offers until the host writes one.
        uint32_t defaultPacketSize = 1500;
        uint32_t imageSize = 64 * 1024;
        int frameIntervalMs = 5;
    };

    // The camera must outlive the stream.
    GigEStream(CameraModel& camera, Options options);
    ~GigEStream();
    GigEStream(const GigEStream&) = delete;
    GigEStream& operator=(const GigEStream&) = delete;

    // Binds the sending socket, names its port in the source-port register and starts watching
    // the stream registers; false with a message on failure.
    bool Start(std::string* error);
    void Stop();

    void SetImageSize(uint32_t bytes);
    void SetFrameInterval(int milliseconds);
    // In each of the next `frames` frames, data packet `index` (0 = the first data packet) is
    // not sent.
    void DropPacketNext(int frames, uint32_t index);
    // In each of the next `frames` frames, data packets 1 and 2 are sent in swapped order.
    void ReorderNext(int frames);

    // Frames sent since Start; the next frame's number.
    uint64_t FramesSent() const { return framesSent_.load(); }
    // Byte `offset` of frame `frame`: the frame number (big-endian) in bytes 0-3, then a pattern.
    static uint8_t PatternByte(uint32_t frame, uint32_t offset);

  private:
    struct Target {
        uint32_t address = 0;  // network order
        uint16_t port = 0;     // network order
        uint32_t packetSize = 0;
    };
    void Run();
    bool Streaming(Target* target);
    void SendFrame(const Target& target, uint32_t frame);
    void SendPacket(const Target& target, const std::vector<uint8_t>& packet);

    CameraModel& camera_;
    Options options_;
    int socket_ = -1;
    std::thread thread_;
    std::atomic<uint64_t> framesSent_{0};

    std::mutex mutex_;  // guards the settings, fault counters and stop flag below
    std::condition_variable wake_;
    bool stop_ = false;
    uint32_t imageSize_ = 0;
    int frameIntervalMs_ = 0;
    int dropFrames_ = 0;
    uint32_t dropIndex_ = 0;
    int reorderFrames_ = 0;
};

}  // namespace kx2vcam

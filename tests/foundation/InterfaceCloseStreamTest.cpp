// Closing a 1394 or USB interface leaves no hardware stream behind, also when the stream was
// started again while the owner's stop ran (Close calls it with the mutex released) and when the
// owner is being destroyed so that the stop cannot reach it, over the driver stand-in with a
// streaming virtual camera.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "library/blocks/Iso.h"
#include "library/foundation/Hal1394Usb.h"
#include "library/foundation/IEEE1394Interface.h"
#include "library/foundation/UsbInterface.h"
#include "tests/platform/DeviceRootScope.h"
#include "tests/platform/TempFolder.h"
#include "vcam/DriverFace.h"
#include "vcam/DriverStream.h"
#include "vcam/VirtualCamera.h"

using namespace Korvex2;

namespace {

constexpr uint32_t kIsoEnable = 0xF0F00614;
constexpr uint32_t kBufferBytes = 2048;
constexpr uint32_t kBuffers = 2;

void Arrived(HALBufferEntry* entry, void* context, int32_t) {
    static_cast<HardwareInterface*>(context)->RequeueBuffer(entry);
}

// What the stop function works on; it is a plain function, so it finds its stream here.
struct RestartingOwner {
    static RestartingOwner* current;
    HardwareInterface* hw = nullptr;
    IsoStreamParams params;
    std::shared_ptr<HALBufferArray> buffers;
    int stops = 0;
    bool restarted = false;

    // The owner's stop, during which another of its threads starts the stream again.
    static void StopAndRestart(std::weak_ptr<Iso>) {
        RestartingOwner* self = current;
        ++self->stops;
        self->hw->IsoStop();
        self->hw->IsoCleanup(self->params);
        self->restarted = self->Start();
    }
    bool Start() {
        return hw->IsoInit(&params, &StopAndRestart, {}) == 0 &&
               hw->IsoStart(buffers.get(), &Arrived, hw) == 0;
    }
};
RestartingOwner* RestartingOwner::current = nullptr;

std::shared_ptr<HALBufferArray> MakeBuffers() {
    std::shared_ptr<HALBufferArray> array(new HALBufferArray{kBuffers, nullptr},
                                          &Iso::bufferArrayDeleter);
    array->entries = static_cast<HALBufferEntry*>(std::calloc(kBuffers, sizeof(HALBufferEntry)));
    for (uint32_t i = 0; i < kBuffers; ++i) {
        array->entries[i].size = kBufferBytes;
        array->entries[i].data = static_cast<uint8_t*>(std::malloc(kBufferBytes));
    }
    return array;
}

// A streaming virtual camera of one device kind (0: 1394, 4: USB) on the driver stand-in.
struct StreamingCamera {
    kx2test::DeviceRootScope root;
    std::shared_ptr<kx2vcam::CameraModel> camera = kx2vcam::MakeVirtualCamera(0x6161, "Stream Cam");
    std::unique_ptr<kx2vcam::DriverFace> face;
    std::unique_ptr<kx2vcam::DriverStream> stream;
    bool usb = false;

    void Open(int kind) {
        usb = kind == 4;
        kx2vcam::DriverFaceOptions options;
        options.kind = kind;
        options.deviceRoot = root.Root();
        std::string error;
        face = kx2vcam::DriverFace::Create({camera}, options, &error);
        ASSERT_NE(face, nullptr) << error;
        kx2vcam::DriverStream::Options streamOptions;
        streamOptions.imageSize = kBufferBytes;
        streamOptions.frameIntervalMs = 2;
        stream = std::make_unique<kx2vcam::DriverStream>(*face, *camera, streamOptions);
    }
    // A new interface over a freshly enumerated record of the camera.
    void Interface(std::unique_ptr<HardwareInterface>* hw) {
        HALDeviceRecord* list[4] = {};
        uint32_t count = 4;
        ASSERT_EQ(
            usb ? HAL_UsbEnumerateCameras(list, &count) : HAL_1394EnumerateCameras(list, &count),
            0);
        ASSERT_EQ(count, 1u);
        if (usb) {
            *hw = std::make_unique<UsbInterface>(list[0]);
        } else {
            *hw = std::make_unique<IEEE1394Interface>(list[0]);
        }
    }
    bool WaitFrames(uint64_t frames) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (stream->FramesSent() < frames) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    bool WaitNoReceives() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (stream->PendingReceives() != 0) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    ~StreamingCamera() {
        stream.reset();
        face.reset();
    }
};

TEST(InterfaceCloseStream, AStreamStartedAgainDuringTheStopIsStoppedBeforeTheRecordGoes) {
    for (int kind : {0, 4}) {
        SCOPED_TRACE(kind);
        StreamingCamera cam;
        ASSERT_NO_FATAL_FAILURE(cam.Open(kind));
        auto& stream = cam.stream;
        const bool usb = cam.usb;
        std::unique_ptr<HardwareInterface> hw;
        ASSERT_NO_FATAL_FAILURE(cam.Interface(&hw));

        RestartingOwner owner;
        RestartingOwner::current = &owner;
        owner.hw = hw.get();
        owner.params.halSpeed = usb ? 6 : 2;
        owner.params.bufferSize = kBufferBytes;
        owner.params.packetSize = 512;
        owner.params.numBuffers = kBuffers;
        owner.buffers = MakeBuffers();
        ASSERT_TRUE(owner.Start());
        ASSERT_EQ(hw->WriteQuadlet(kIsoEnable, 0xFFFF, 0x80000000, false), 0);
        cam.WaitFrames(3);

        EXPECT_EQ(hw->Close(), 0);
        EXPECT_EQ(owner.stops, 1);
        EXPECT_TRUE(owner.restarted);
        // Nothing of the stream is left with the driver, and the buffers may go.
        EXPECT_FALSE(hw->IsStreaming());
        EXPECT_EQ(stream->PendingReceives(), 0u);
        EXPECT_EQ(stream->Stops(), 2u);
        owner.buffers.reset();
        hw.reset();
    }
}

// A stream owner under destruction: the stop function Close calls cannot reach it (its weak
// reference has expired), while its destructor stops and cleans up the stream itself and then
// frees the buffers. Close meeting it on another thread must still end the stream before the
// record goes, or the receive thread goes on writing into the freed buffers.
TEST(InterfaceCloseStream, CloseMeetingTheDestructionOfTheStreamOwnerEndsTheStreamFirst) {
    constexpr int kRounds = 6;
    constexpr auto kWatchdog = std::chrono::seconds(10);
    for (int kind : {0, 4}) {
        SCOPED_TRACE(kind);
        StreamingCamera cam;
        ASSERT_NO_FATAL_FAILURE(cam.Open(kind));
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            std::unique_ptr<HardwareInterface> hw;
            ASSERT_NO_FATAL_FAILURE(cam.Interface(&hw));
            IsoStreamParams params;
            params.halSpeed = cam.usb ? 6 : 2;
            params.bufferSize = kBufferBytes;
            params.packetSize = 512;
            params.numBuffers = kBuffers;
            std::shared_ptr<HALBufferArray> buffers = MakeBuffers();
            ASSERT_EQ(hw->IsoInit(&params, &Iso::StopFromHal, std::weak_ptr<Iso>()), 0);
            ASSERT_EQ(hw->IsoStart(buffers.get(), &Arrived, hw.get()), 0);
            ASSERT_EQ(hw->WriteQuadlet(kIsoEnable, 0xFFFF, 0x80000000, false), 0);
            ASSERT_TRUE(cam.WaitFrames(cam.stream->FramesSent() + 2));

            // The owner's own stop comes before, with or after the close, as it happens.
            std::atomic<bool> go{false};
            auto destroy = std::async(std::launch::async, [&] {
                while (!go) std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::microseconds(300 * (round % 3)));
                hw->IsoStop();
                hw->IsoCleanup(params);
                buffers.reset();
            });
            auto close = std::async(std::launch::async, [&] {
                while (!go) std::this_thread::yield();
                return hw->Close();
            });
            go = true;
            if (destroy.wait_for(kWatchdog) != std::future_status::ready ||
                close.wait_for(kWatchdog) != std::future_status::ready) {
                std::fprintf(stderr, "a close or a destruction did not end within the watchdog\n");
                kx2test::AbortTest();
            }
            EXPECT_EQ(close.get(), 0);
            EXPECT_FALSE(hw->IsStreaming());
            // The device takes the cancels of the receive requests in its own time.
            EXPECT_TRUE(cam.WaitNoReceives());
        }
    }
}

}  // namespace

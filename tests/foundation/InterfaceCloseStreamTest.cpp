// Closing a 1394 or USB interface leaves no hardware stream behind, also when the stream was
// started again while the owner's stop ran (Close calls it with the mutex released), over the
// driver stand-in with a streaming virtual camera.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "library/blocks/Iso.h"
#include "library/foundation/Hal1394Usb.h"
#include "library/foundation/IEEE1394Interface.h"
#include "library/foundation/UsbInterface.h"
#include "tests/platform/DeviceRootScope.h"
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

TEST(InterfaceCloseStream, AStreamStartedAgainDuringTheStopIsStoppedBeforeTheRecordGoes) {
    for (int kind : {0, 4}) {
        SCOPED_TRACE(kind);
        kx2test::DeviceRootScope root;
        auto camera = kx2vcam::MakeVirtualCamera(0x6161, "Stream Cam");
        kx2vcam::DriverFaceOptions options;
        options.kind = kind;
        options.deviceRoot = root.Root();
        std::string error;
        auto face = kx2vcam::DriverFace::Create({camera}, options, &error);
        ASSERT_NE(face, nullptr) << error;
        kx2vcam::DriverStream::Options streamOptions;
        streamOptions.imageSize = kBufferBytes;
        streamOptions.frameIntervalMs = 2;
        auto stream = std::make_unique<kx2vcam::DriverStream>(*face, *camera, streamOptions);
        HALDeviceRecord* list[4] = {};
        uint32_t count = 4;
        const bool usb = kind == 4;
        ASSERT_EQ(
            usb ? HAL_UsbEnumerateCameras(list, &count) : HAL_1394EnumerateCameras(list, &count),
            0);
        ASSERT_EQ(count, 1u);
        std::unique_ptr<HardwareInterface> hw;
        if (usb) {
            hw = std::make_unique<UsbInterface>(list[0]);
        } else {
            hw = std::make_unique<IEEE1394Interface>(list[0]);
        }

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
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (stream->FramesSent() < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }

        EXPECT_EQ(hw->Close(), 0);
        EXPECT_EQ(owner.stops, 1);
        EXPECT_TRUE(owner.restarted);
        // Nothing of the stream is left with the driver, and the buffers may go.
        EXPECT_FALSE(hw->IsStreaming());
        EXPECT_EQ(stream->PendingReceives(), 0u);
        EXPECT_EQ(stream->Stops(), 2u);
        owner.buffers.reset();
        hw.reset();
        stream.reset();
        face.reset();
    }
}

}  // namespace

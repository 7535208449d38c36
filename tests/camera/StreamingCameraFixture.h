// A fixture for capture tests: one virtual camera alone on its bus, streaming its 640x480 Y 8
// frames over the driver stand-in, with the frame number each image carries.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "library/camera/BusManager.h"
#include "library/camera/BusMaster.h"
#include "library/camera/Camera.h"
#include "tests/foundation/GigETestNetwork.h"
#include "tests/platform/DeviceRootScope.h"
#include "vcam/ConfigRom.h"
#include "vcam/DriverFace.h"
#include "vcam/DriverStream.h"
#include "vcam/GigEStream.h"
#include "vcam/Profiles.h"
#include "vcam/VideoModeRegisters.h"
#include "vcam/VirtualCamera.h"

namespace Korvex2 {
namespace test {

constexpr uint32_t kStreamRows = 480, kStreamCols = 640;  // the camera starts in 640x480 Y 8

enum class Bus { Ieee1394, Usb, GigE };

// Names the cases of a test run on each bus.
inline std::string BusName(const ::testing::TestParamInfo<Bus>& info) {
    return info.param == Bus::Ieee1394 ? "Ieee1394" : info.param == Bus::Usb ? "Usb" : "GigE";
}

// The frame number the virtual camera writes at the start of every image.
inline uint32_t FrameOf(Image& image) {
    const uint8_t* d = image.GetData();
    return uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
}

// Serves `model` through a driver stand-in of `kind` under `deviceRoot` (its socket named
// `name`, or after the camera when empty), streaming 640x480 Y 8 frames every 3 ms; call under
// ASSERT_NO_FATAL_FAILURE.
inline void ServeStreamingCamera(const std::shared_ptr<kx2vcam::CameraModel>& model, int kind,
                                 const std::string& deviceRoot,
                                 std::unique_ptr<kx2vcam::DriverFace>* face,
                                 std::unique_ptr<kx2vcam::DriverStream>* stream,
                                 const std::string& name = "") {
    kx2vcam::DriverFaceOptions options;
    options.kind = kind;
    options.deviceRoot = deviceRoot;
    options.name = name;
    std::string error;
    *face = kx2vcam::DriverFace::Create({model}, options, &error);
    ASSERT_NE(*face, nullptr) << error;
    kx2vcam::DriverStream::Options streamOptions;
    streamOptions.imageSize = kStreamRows * kStreamCols;
    streamOptions.frameIntervalMs = 3;
    *stream = std::make_unique<kx2vcam::DriverStream>(**face, *model, streamOptions);
}

// Adds a GigE camera with `rom` to `network` (its camera number `index`, at 127.0.0.<2 + index>),
// streaming 640x480 Y 8 frames every 3 ms once it is asked to; call under
// ASSERT_NO_FATAL_FAILURE, then Configure the network.
inline void ServeStreamingGigECamera(gigetest::VirtualNetwork& network, size_t index,
                                     const kx2vcam::ConfigRomContents& rom,
                                     kx2vcam::CameraModel** model,
                                     std::unique_ptr<kx2vcam::GigEStream>* stream) {
    *model = &network.AddCamera(true);
    kx2vcam::ConfigRom::Write(**model, rom);
    kx2vcam::NetworkIdentity identity;
    identity.mac[5] = uint8_t(1 + index);
    identity.ip[3] = uint8_t(2 + index);
    kx2vcam::ApplyBootstrapRegisters(**model, identity);
    kx2vcam::GigEStream::Options options;
    options.address = network.Face(index).Address();
    options.imageSize = kStreamRows * kStreamCols;
    options.frameIntervalMs = 3;
    *stream = std::make_unique<kx2vcam::GigEStream>(**model, options);
    std::string error;
    ASSERT_TRUE((*stream)->Start(&error)) << error;
}

class StreamingCameraTest : public ::testing::Test {
  protected:
    // `kind` 4 puts the camera on USB, 3 on an IEEE-1394 bus; the other buses are not enumerated.
    StreamingCameraTest(uint32_t serial, const char* name, int kind = 4)
        : root(kind == 4 ? "DisableGigEEnumeration=1\nDisable1394Enumeration=1\n"
                         : "DisableGigEEnumeration=1\nDisableUSBEnumeration=1\n"),
          model(kx2vcam::MakeVirtualCamera(serial, name)),
          serial_(serial),
          kind_(kind) {}

    void SetUp() override {
        using namespace std::chrono_literals;
        BusMaster::SetWaitLimits(15000ms, 5000ms);
        modes = std::make_unique<kx2vcam::VideoModeRegisters>(*model);
        ASSERT_NO_FATAL_FAILURE(ServeStreamingCamera(model, kind_, root.Root(), &face, &stream));
    }
    void TearDown() override {
        stream.reset();
        face.reset();
    }
    // Connects `camera` to the virtual camera through a bus manager, queueing its images.
    void Connect(BusManager& busManager, Camera& camera) {
        NRVGuid guid;
        ASSERT_EQ(busManager.GetCameraFromSerialNumber(serial_, &guid), ErrorType::Ok);
        ASSERT_EQ(camera.Connect(&guid), ErrorType::Ok);
        CameraConfiguration configuration;
        configuration.grabTimeout = 3000;
        configuration.grabMode = GrabMode::QueuedImages;
        ASSERT_EQ(camera.SetConfiguration(&configuration), ErrorType::Ok);
    }

    kx2test::DeviceRootScope root;
    std::shared_ptr<kx2vcam::CameraModel> model;
    std::unique_ptr<kx2vcam::VideoModeRegisters> modes;
    std::unique_ptr<kx2vcam::DriverFace> face;
    std::unique_ptr<kx2vcam::DriverStream> stream;

  private:
    uint32_t serial_;
    int kind_;
};

}  // namespace test
}  // namespace Korvex2

// End-to-end tests of Camera and the C interface against virtual cameras over the real
// transports (the driver stand-in's sockets for 1394 and USB, UDP on loopback for GigE): connect by
// identifier and as the first camera, camera information with the tile, registers and blocks in
// 0xFFFF and 0xD001, the generation after the camera leaves and returns, reconnecting,
// disconnecting, and GigE control at 0x0A00.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "library/camera/BusManager.h"
#include "library/camera/BusMaster.h"
#include "library/camera/Camera.h"
#include "platform/Settings.h"
#include "tests/platform/DeviceRootScope.h"
#include "tests/camera/Kx2CClient.h"
#include "tests/camera/ListedCamera.h"
#include "tests/foundation/GigETestNetwork.h"
#include "vcam/CameraModel.h"
#include "vcam/ConfigRom.h"
#include "vcam/DriverFace.h"
#include "vcam/Profiles.h"

namespace Korvex2 {
namespace {

using namespace std::chrono_literals;

constexpr auto kEventWait = 8s;
constexpr auto kPauseAfterFailedRead = 50ms;
constexpr uint32_t kPrivilegeRegister = 0x0A00;
constexpr uint32_t kScratchOffset = 0x1FF0;  // a command register nothing else uses

// The camera every bus carries: a colour camera with a BGGR tile and its configuration ROM.
void MakeCamera(kx2vcam::CameraModel& model, uint32_t serial) {
    const kx2vcam::CameraProfile& profile = *kx2vcam::FindProfile("Pressane");
    kx2vcam::ConfigRomContents rom;
    rom.serialNumber = serial;
    rom.vendorName = profile.vendorName;
    rom.modelName = profile.modelName;
    kx2vcam::ConfigRom::Write(model, rom);
    kx2vcam::ApplyProfile(model, profile);
}

int32_t Generation(uint32_t serial) {
    BusMaster* busMaster = Singleton<BusMaster>::AcquireInstance();
    const int32_t generation = busMaster->GetGeneration(serial);
    Singleton<BusMaster>::ReleaseInstance();
    return generation;
}

// Asks for passes until the camera's count moved past `from`, bounded.
bool RescanUntilGenerationPasses(BusManager& busManager, uint32_t serial, int32_t from) {
    const auto deadline = std::chrono::steady_clock::now() + kEventWait;
    while (std::chrono::steady_clock::now() < deadline) {
        busManager.RescanBus();
        for (int i = 0; i < 50; ++i) {
            if (Generation(serial) > from) return true;
            std::this_thread::sleep_for(10ms);
        }
    }
    return false;
}

bool WroteAt(kx2vcam::CameraModel& model, uint16_t space, uint32_t address) {
    for (const kx2vcam::AccessRecord& access : model.AccessLog()) {
        if (access.write && access.space == space && access.address == address) return true;
    }
    return false;
}

enum class Bus { Ieee1394, Usb, GigE };

struct BusCase {
    const char* name;
    Bus bus;
    bool gvcp;               // GigE: the camera answers GVCP
    uint32_t maxSpeedFlag;   // 1394/USB: the driver's fastest speed flag (0: its default)
    InterfaceType reported;  // what the camera information says
    uint32_t isoSpeed;       // what Connect leaves in ISO_CHANNEL / ISO_SPEED (1394 only)
};


class CameraEndToEndTest : public ::testing::TestWithParam<BusCase> {
  protected:
    static constexpr uint32_t kSerial = 0x00E2E001;

    void SetUp() override {
        BusMaster::SetWaitLimits(15000ms, 5000ms);
        const BusCase& c = GetParam();
        if (c.bus == Bus::GigE) {
            model_ = &network_.AddCamera(c.gvcp);
            MakeCamera(*model_, kSerial);
            kx2vcam::NetworkIdentity identity;
            if (c.gvcp) {
                kx2vcam::ApplyBootstrapRegisters(*model_, identity);
            } else {
                kx2vcam::ApplyNativeNetworkRegisters(*model_, identity);
            }
            network_.Configure("DeviceRoot=" + settings_.Root() +
                               "\nEnableStrellixEnumeration=1\n");
            ASSERT_TRUE(listed_.Wait(kSerial, c.reported));
            return;
        }
        settings_.WriteLoopback("DisableGigEEnumeration=1\n");
        driverModel_ = std::make_shared<kx2vcam::CameraModel>();
        model_ = driverModel_.get();
        MakeCamera(*model_, kSerial);
        kx2vcam::DriverFaceOptions options;
        options.kind = c.bus == Bus::Usb ? 4 : 3;
        options.deviceRoot = settings_.Root();
        options.maxSpeedFlag = c.maxSpeedFlag;
        std::string error;
        face_ = kx2vcam::DriverFace::Create({driverModel_}, options, &error);
        ASSERT_NE(face_, nullptr) << error;
    }
    void TearDown() override {
        face_.reset();
        driverModel_.reset();
    }

    kx2test::DeviceRootScope settings_;  // made first, gone last
    gigetest::VirtualNetwork network_;
    kx2test::ListedCamera listed_;  // GigE: the camera is listed before the test begins
    std::shared_ptr<kx2vcam::CameraModel> driverModel_;
    std::unique_ptr<kx2vcam::DriverFace> face_;
    kx2vcam::CameraModel* model_ = nullptr;
};

TEST_P(CameraEndToEndTest, ConnectReadWriteLeaveReturnAndDisconnect) {
    const BusCase& c = GetParam();
    const bool gvcp = c.bus == Bus::GigE && c.gvcp;
    BusManager busManager;
    NRVGuid guid;
    ASSERT_EQ(busManager.GetCameraFromSerialNumber(kSerial, &guid).GetType(), ErrorType::Ok);

    Camera camera;
    ASSERT_EQ(camera.Connect(&guid).GetType(), ErrorType::Ok);
    if (gvcp) {
        EXPECT_EQ(model_->PeekQuadlet(0xFFFF, kPrivilegeRegister), 2u) << "control taken";
    }
    if (c.bus == Bus::Ieee1394) {
        EXPECT_EQ(model_->PeekQuadlet(0xFFFF, 0xF0F0060C), c.isoSpeed);
    } else {
        EXPECT_FALSE(WroteAt(*model_, 0xFFFF, 0xF0F0060C)) << "only 1394 cameras get a speed";
    }
    CameraInfo info;
    ASSERT_EQ(camera.GetCameraInfo(&info).GetType(), ErrorType::Ok);
    EXPECT_EQ(info.serialNumber, kSerial);
    EXPECT_EQ(info.interfaceType, c.reported);
    EXPECT_EQ(info.bayerTilePattern, BayerTilePattern::BGGR);

    // Quadlets relative to the command base, blocks absolute in both spaces.
    ASSERT_EQ(camera.WriteRegister(kScratchOffset, 0x5A5A0001, false).GetType(), ErrorType::Ok);
    uint32_t value = 0;
    ASSERT_EQ(camera.ReadRegister(kScratchOffset, &value).GetType(), ErrorType::Ok);
    EXPECT_EQ(value, 0x5A5A0001u);
    EXPECT_EQ(model_->PeekQuadlet(0xFFFF, 0xF0F00000 + kScratchOffset), 0x5A5A0001u);
    uint32_t block[64];
    for (uint32_t i = 0; i < 64; ++i) block[i] = 0x01000000 * (i + 1) + i;
    for (uint16_t space : {uint16_t(0xD001), uint16_t(0xFFFF)}) {
        const uint32_t address = space == 0xD001 ? 0x00004000 : 0xF0F10000;
        ASSERT_EQ(camera.WriteRegisterBlock(space, address, block, 64).GetType(), ErrorType::Ok);
        uint32_t back[64] = {};
        ASSERT_EQ(camera.ReadRegisterBlock(space, address, back, 64).GetType(), ErrorType::Ok);
        EXPECT_EQ(0, std::memcmp(back, block, sizeof block)) << std::hex << space;
        EXPECT_EQ(model_->PeekQuadlet(space, address + 4 * 63), block[63]);
    }

    // The camera leaves and returns: every operation answers with the generation until the
    // object connects again.
    const int32_t connectedAt = Generation(kSerial);
    model_->SetPresent(false);
    ASSERT_TRUE(RescanUntilGenerationPasses(busManager, kSerial, connectedAt));
    model_->SetPresent(true);
    ASSERT_TRUE(RescanUntilGenerationPasses(busManager, kSerial, connectedAt + 1));
    Error error = camera.ReadRegister(kScratchOffset, &value);
    EXPECT_EQ(error.GetType(), ErrorType::InvalidGeneration);
    EXPECT_EQ(camera.Disconnect().GetType(), ErrorType::InvalidGeneration);
    EXPECT_FALSE(camera.IsConnected());

    ASSERT_EQ(camera.Connect(nullptr).GetType(), ErrorType::Ok) << "the first camera";
    ASSERT_EQ(camera.ReadRegister(kScratchOffset, &value).GetType(), ErrorType::Ok);
    model_->ClearAccessLog();
    ASSERT_EQ(camera.Disconnect().GetType(), ErrorType::Ok);
    if (gvcp) {
        EXPECT_EQ(model_->PeekQuadlet(0xFFFF, kPrivilegeRegister), 0u) << "control released";
    } else {
        EXPECT_FALSE(WroteAt(*model_, 0xFFFF, kPrivilegeRegister));
    }
}

TEST_P(CameraEndToEndTest, CClientSession) {
    uint32_t infoSerial = 0;
    uint32_t tile = 0;
    EXPECT_EQ(kx2c_Session(kSerial, 0xD001, 0x00008000, &infoSerial, &tile), 0);
    EXPECT_EQ(infoSerial, kSerial);
    EXPECT_EQ(tile, static_cast<uint32_t>(BayerTilePattern::BGGR));
    EXPECT_EQ(model_->PeekQuadlet(0xD001, 0x00008004), 0xA5A5A5A5u);
    if (GetParam().bus == Bus::GigE && GetParam().gvcp) {
        EXPECT_EQ(model_->PeekQuadlet(0xFFFF, kPrivilegeRegister), 0u)
            << "destroying the context releases control";
    }
}

// The camera leaves the bus while another thread reads through the Camera: each read ends with
// a result (a failure while the camera is away), nothing is used after the bus master let go of
// it, and the reads succeed again once the owner reconnects.
TEST_P(CameraEndToEndTest, CameraRemovedWhileAnotherThreadReads) {
    BusManager busManager;
    Camera camera;
    ASSERT_EQ(camera.Connect(nullptr).GetType(), ErrorType::Ok);
    std::atomic<bool> stop{false};
    std::atomic<int> succeeded{0};
    auto reader = std::async(std::launch::async, [&] {
        uint32_t block[32];
        while (!stop.load()) {
            if (camera.ReadRegisterBlock(0xD001, 0x00004000, block, 32) == ErrorType::Ok) {
                ++succeeded;
            } else {
                // A GigE read of the absent camera holds the control mutex through its time-out
                // and takes it again at once; without a pause the pass that notices the camera
                // gone rarely gets the mutex on a loaded machine.
                std::this_thread::sleep_for(kPauseAfterFailedRead);
            }
        }
    });
    // Ends the reader however the test body ends; the future's destructor waits for it.
    struct StopReader {
        std::atomic<bool>& stop;
        ~StopReader() { stop.store(true); }
    } stopReader{stop};
    for (int round = 0; round < 2; ++round) {
        const int32_t before = Generation(kSerial);
        model_->SetPresent(false);
        ASSERT_TRUE(RescanUntilGenerationPasses(busManager, kSerial, before));
        model_->SetPresent(true);
        ASSERT_TRUE(RescanUntilGenerationPasses(busManager, kSerial, before + 1));
        camera.Disconnect();
        ASSERT_EQ(camera.Connect(nullptr).GetType(), ErrorType::Ok);
    }
    const int before = succeeded.load();
    const auto deadline = std::chrono::steady_clock::now() + kEventWait;
    while (succeeded.load() == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    stop.store(true);
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    EXPECT_GT(succeeded.load(), before) << "reads work again after reconnecting";
}

INSTANTIATE_TEST_SUITE_P(
    Buses, CameraEndToEndTest,
    ::testing::Values(
        BusCase{"Ieee1394S400", Bus::Ieee1394, false, 0, InterfaceType::Ieee1394, 0x02000002},
        BusCase{"Ieee1394S800", Bus::Ieee1394, false, 8, InterfaceType::Ieee1394, 0x00008003},
        BusCase{"Usb", Bus::Usb, false, 0, InterfaceType::Usb, 0},
        BusCase{"GigEGvcp", Bus::GigE, true, 0, InterfaceType::GigE, 0},
        BusCase{"GigENative", Bus::GigE, false, 0, InterfaceType::Ieee1394, 0}),
    [](const ::testing::TestParamInfo<BusCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Korvex2

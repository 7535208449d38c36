// End-to-end tests of Camera and the C interface against virtual cameras over the real
// transports (UDP on loopback for GigE): connect by identifier and as the first camera, camera
// information with the tile, registers and blocks in 0xFFFF and 0xD001, the generation after the
// camera leaves and returns, reconnecting, disconnecting, and GigE control at 0x0A00.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "library/camera/BusManager.h"
#include "library/camera/BusMaster.h"
#include "library/camera/Camera.h"
#include "platform/Settings.h"
#include "tests/blocks/InfoTestRom.h"
#include "tests/camera/Kx2CClient.h"
#include "tests/foundation/GigETestNetwork.h"
#include "vcam/CameraModel.h"
#include "vcam/Profiles.h"

namespace Korvex2 {
namespace {

using namespace std::chrono_literals;

constexpr auto kEventWait = 8s;
constexpr uint32_t kPrivilegeRegister = 0x0A00;
constexpr uint32_t kScratchOffset = 0x1FF0;  // a command register nothing else uses

// The camera every bus carries: a colour camera with a BGGR tile and its configuration ROM.
void MakeCamera(kx2vcam::CameraModel& model, uint32_t serial) {
    kx2vcam::ApplyProfile(model, *kx2vcam::FindProfile("Pressane"));
    test::RomOptions rom;
    rom.serial = serial;
    test::PokeRom(model, rom);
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

struct BusCase {
    const char* name;
    bool gvcp;
    InterfaceType reported;
};

class GigEEndToEndTest : public ::testing::TestWithParam<BusCase> {
  protected:
    static constexpr uint32_t kSerial = 0x00E2E001;

    void SetUp() override {
        BusMaster::SetWaitLimits(15000ms, 5000ms);
        model_ = &network_.AddCamera(GetParam().gvcp);
        MakeCamera(*model_, kSerial);
        kx2vcam::NetworkIdentity identity;
        if (GetParam().gvcp) {
            kx2vcam::ApplyBootstrapRegisters(*model_, identity);
        } else {
            kx2vcam::ApplyNativeNetworkRegisters(*model_, identity);
        }
        // No 1394 or USB devices: an empty device folder of our own.
        char pattern[] = "/tmp/kx2-e2e-devices-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        deviceRoot_ = made;
        network_.Configure("DeviceRoot=" + deviceRoot_ + "\nEnableStrellixEnumeration=1\n");
    }
    void TearDown() override { ::rmdir(deviceRoot_.c_str()); }

    gigetest::VirtualNetwork network_;
    kx2vcam::CameraModel* model_ = nullptr;
    std::string deviceRoot_;
};

TEST_P(GigEEndToEndTest, ConnectReadWriteLeaveReturnAndDisconnect) {
    const bool gvcp = GetParam().gvcp;
    BusManager busManager;
    NRVGuid guid;
    ASSERT_EQ(busManager.GetCameraFromSerialNumber(kSerial, &guid).GetType(), ErrorType::Ok);

    Camera camera;
    ASSERT_EQ(camera.Connect(&guid).GetType(), ErrorType::Ok);
    if (gvcp) {
        EXPECT_EQ(model_->PeekQuadlet(0xFFFF, kPrivilegeRegister), 2u) << "control taken";
    }
    CameraInfo info;
    ASSERT_EQ(camera.GetCameraInfo(&info).GetType(), ErrorType::Ok);
    EXPECT_EQ(info.serialNumber, kSerial);
    EXPECT_EQ(info.interfaceType, GetParam().reported);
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

TEST_P(GigEEndToEndTest, CClientSession) {
    uint32_t infoSerial = 0;
    uint32_t tile = 0;
    EXPECT_EQ(kx2c_Session(kSerial, 0xD001, 0x00008000, &infoSerial, &tile), 0);
    EXPECT_EQ(infoSerial, kSerial);
    EXPECT_EQ(tile, static_cast<uint32_t>(BayerTilePattern::BGGR));
    EXPECT_EQ(model_->PeekQuadlet(0xD001, 0x00008004), 0xA5A5A5A5u);
    if (GetParam().gvcp) {
        EXPECT_EQ(model_->PeekQuadlet(0xFFFF, kPrivilegeRegister), 0u)
            << "destroying the context releases control";
    }
}

INSTANTIATE_TEST_SUITE_P(Buses, GigEEndToEndTest,
                         ::testing::Values(BusCase{"Gvcp", true, InterfaceType::GigE},
                                           BusCase{"Native", false, InterfaceType::Ieee1394}),
                         [](const ::testing::TestParamInfo<BusCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Korvex2

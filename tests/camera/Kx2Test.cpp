// Tests of the C interface over a bus layer of in-process virtual cameras, partly through a
// client compiled as C: null contexts, lookups, connect, camera information and block access.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "library/camera/BusMaster.h"
#include "library/camera/kx2.h"
#include "tests/blocks/InfoTestRom.h"
#include "tests/camera/CameraTestBusLayer.h"
#include "tests/camera/Kx2CClient.h"
#include "vcam/CameraModel.h"
#include "vcam/Profiles.h"

namespace Korvex2 {
namespace {

using namespace std::chrono_literals;

// SetUp installs the test bus layer before any context exists, and TearDown destroys a context a
// test left in context_ before removing that layer.
class Kx2Test : public ::testing::Test {
  protected:
    void SetUp() override {
        BusMaster::SetWaitLimits(10000ms, 10000ms);  // ample for a busy sanitizer run
        layer_ = std::make_shared<CameraTestBusLayer>();
        SetBusLayerForTesting(layer_);
        // A camera of a known family with its configuration ROM, so its information reads.
        kx2vcam::ApplyProfile(model_, *kx2vcam::FindProfile("Lumiket"));
        test::RomOptions rom;
        rom.serial = kSerial;
        test::PokeRom(model_, rom);
        // The layer is given the model's address, so model_ must stay alive for as long as the
        // layer can reach it.
        layer_->Add(&model_, DeviceList::UsbCameras, InterfaceType::Usb);
    }
    void TearDown() override {
        // context_ stays null in tests that never create one or whose creation failed, and then no
        // destroy is attempted.
        if (context_ != nullptr) {
            EXPECT_EQ(kx2DestroyContext(context_), 0);
        }
        SetBusLayerForTesting(nullptr);
    }

    static constexpr uint32_t kSerial = 0x00BEEF01;
    std::shared_ptr<CameraTestBusLayer> layer_;
    kx2vcam::CameraModel model_;
    kx2Context context_ = nullptr;
};

TEST_F(Kx2Test, EveryFunctionRefusesANullContext) { EXPECT_EQ(kx2c_NullContextAnswers(), 0); }

TEST_F(Kx2Test, CSessionReachesRegisterSpaceAndMonitorMemory) {
    // The session below is expected to report bayerTilePattern 2 after this quadlet is set.
    model_.PokeQuadlet(0xFFFF, 0xF0F01040, 0x47524247);  // "GRBG"
    // Each address gets a whole C session with its own context; address + 4 must then hold the
    // second of the four quadlets the client writes.
    for (auto address : {std::pair<uint16_t, uint32_t>{0xD001, 0x00020000},
                         std::pair<uint16_t, uint32_t>{0xFFFF, 0xF0F10000}}) {
        uint32_t infoSerial = 0;
        uint32_t tile = 0;
        EXPECT_EQ(kx2c_Session(kSerial, address.first, address.second, &infoSerial, &tile), 0);
        EXPECT_EQ(infoSerial, kSerial);
        EXPECT_EQ(tile, 2u);
        EXPECT_EQ(model_.PeekQuadlet(address.first, address.second + 4), 0xA5A5A5A5u);
    }
}

TEST_F(Kx2Test, LookupsAndConnectAnswerTheLibrarysTypes) {
    ASSERT_EQ(kx2CreateContext(&context_), 0);
    ASSERT_NE(context_, nullptr);
    kx2Guid guid;
    // A serial number one past kSerial and index 1 both miss, because exactly one camera is
    // listed; both answer 19, while a null guid answers 7.
    EXPECT_EQ(kx2GetCameraFromSerialNumber(context_, kSerial + 1, &guid), 19);
    EXPECT_EQ(kx2GetCameraFromSerialNumber(context_, kSerial, nullptr), 7);
    EXPECT_EQ(kx2GetCameraFromIndex(context_, 1, &guid), 19);
    EXPECT_EQ(kx2GetCameraFromIndex(context_, 0, &guid), 0);

    // Before Connect the camera's check answers with the generation (its count is -1).
    uint32_t buffer[2] = {};
    EXPECT_EQ(kx2ReadRegisterBlock(context_, 0xD001, 0, buffer, 2), 20);

    EXPECT_EQ(kx2Connect(context_, nullptr), 0) << "null connects the first camera";
    EXPECT_EQ(kx2ReadRegisterBlock(context_, 0xD001, 0, nullptr, 2), 7);
    EXPECT_EQ(kx2WriteRegisterBlock(context_, 0xD001, 0, nullptr, 2), 7);
    EXPECT_EQ(kx2GetCameraInfo(context_, nullptr), 7);
    // With FailNext(1) set on the model, the following block write is expected to answer 11 rather
    // than 0.
    model_.FailNext(1);
    EXPECT_EQ(kx2WriteRegisterBlock(context_, 0xD001, 0, buffer, 2), 11);
}

TEST_F(Kx2Test, CameraInfoOfAnUnconnectedCameraIsTheUnsetRecord) {
    ASSERT_EQ(kx2CreateContext(&context_), 0);
    kx2CameraInfo info;
    // Filling the record with 0xAB shows which fields the call writes: every checked field is
    // reset, while reserved keeps the fill.
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(kx2GetCameraInfo(context_, &info), 20);
    EXPECT_EQ(info.serialNumber, 0u);
    EXPECT_EQ(info.interfaceType, 3u);
    EXPECT_EQ(info.isColorCamera, 0);
    EXPECT_EQ(info.modelName[0], '\0');
    EXPECT_EQ(info.maximumBusSpeed, -1);
    EXPECT_EQ(info.bayerTilePattern, 0u);
    EXPECT_EQ(info.reserved[0], 0xABABABABu) << "the reserved block is the caller's";
}

TEST_F(Kx2Test, ContextWhoseBusManagerCannotAttachIsAFailure) {
    layer_->FailNodeListing(true);
    // A non-null dummy is stored first, so the check below proves the failed creation wrote null;
    // TearDown then skips the destroy.
    context_ = reinterpret_cast<kx2Context>(&model_);  // overwritten on every path
    EXPECT_EQ(kx2CreateContext(&context_), 9);
    EXPECT_EQ(context_, nullptr);
}

}  // namespace
}  // namespace Korvex2

// Camera information end to end over the real transports: a virtual camera of every family on
// every kind of bus (1394 and USB through the driver stand-in's device sockets, GigE with GVCP
// and native-only over UDP on loopback), found by the hardware layers' enumeration and read
// through the interfaces they make.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "library/foundation/GigEInterface.h"
#include "library/foundation/Hal1394Usb.h"
#include "library/foundation/HalGigE.h"
#include "library/foundation/IEEE1394Interface.h"
#include "library/foundation/UsbInterface.h"
#include "tests/blocks/InfoTestSupport.h"
#include "tests/foundation/GigETestNetwork.h"
#include "tests/platform/TempFolder.h"
#include "vcam/ConfigRom.h"
#include "vcam/DriverFace.h"

namespace Korvex2 {
namespace test {
namespace {

constexpr uint32_t kFirstSerial = 0x00D0E000;
constexpr uint32_t kCapacity = 128;
constexpr uint32_t kS800Flag = 8;  // the 1394 driver's fastest-speed flag for S800
// Readings over GigE that a held-up virtual camera spoilt are done again up to this many times.
constexpr int kAttempts = 5;

struct Placed {
    const FamilyExpectation* family;
    const BusExpectation* bus;
    kx2vcam::NetworkIdentity identity;
    uint32_t serial;
};

// The standard ROM, with the optional keys the expectations check.
void WriteRom(kx2vcam::CameraModel& camera, const kx2vcam::CameraProfile& profile,
              uint32_t serial) {
    kx2vcam::ConfigRomContents rom;
    rom.serialNumber = serial;
    rom.chipIdHi = 0x01;
    rom.unitSubSwVersion = 0x10;
    const uint32_t unique[4] = {0x11, 0x22, 0x33, 0x44};
    std::copy(unique, unique + 4, rom.vendorUniqueInfo);
    rom.vendorName = profile.vendorName;
    rom.modelName = profile.modelName;
    rom.keyword = "IIDC";
    kx2vcam::ConfigRom::Write(camera, rom);
    kx2vcam::ApplyProfile(camera, profile);
}

class CamerasOnEveryBus : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { state_ = new State(); }
    static void TearDownTestSuite() {
        delete state_;
        state_ = nullptr;
    }

    struct State {
        State() : folder("kx2-info-e2e-"), deviceRoot(folder.Path()) {
            uint32_t serial = kFirstSerial;
            for (const FamilyExpectation& family : kFamilies) {
                const kx2vcam::CameraProfile& profile = *kx2vcam::FindProfile(family.family);
                for (const BusExpectation& bus : kBuses) {
                    Placed p{&family, &bus, TestIdentity(), serial++};
                    p.identity.userDefinedName = family.family;
                    p.identity.ip[3] = uint8_t(placed.size() + 2);
                    kx2vcam::CameraModel* camera = nullptr;
                    if (bus.bus == Bus::Gvcp || bus.bus == Bus::Native) {
                        camera = &network.AddCamera(bus.bus == Bus::Gvcp);
                        const uint8_t zeros[0x400] = {};  // the network's own ROM goes
                        camera->Poke(kSpace, kCsrBase + 0x400, zeros, sizeof(zeros));
                    } else {
                        driverCameras.push_back(std::make_shared<kx2vcam::CameraModel>());
                        camera = driverCameras.back().get();
                    }
                    WriteRom(*camera, profile, p.serial);
                    kx2vcam::ApplyBootstrapRegisters(*camera, p.identity);
                    kx2vcam::ApplyNativeNetworkRegisters(*camera, p.identity);
                    if (bus.bus == Bus::Ieee1394 || bus.bus == Bus::Usb) {
                        kx2vcam::DriverFaceOptions options;
                        options.kind = bus.bus == Bus::Usb ? 4 : 3;
                        options.deviceRoot = deviceRoot;
                        options.maxSpeedFlag = bus.bus == Bus::Ieee1394 ? kS800Flag : 0;
                        std::string error;
                        faces.push_back(
                            kx2vcam::DriverFace::Create({driverCameras.back()}, options, &error));
                        EXPECT_NE(faces.back(), nullptr) << error;
                    }
                    placed.push_back(p);
                }
            }
            network.Configure("DeviceRoot=" + deviceRoot + "\nEnableStrellixEnumeration=1\n");
        }
        ~State() {
            faces.clear();
            driverCameras.clear();
        }

        kx2test::TempFolder folder;        // goes last, with the devices in it
        gigetest::VirtualNetwork network;  // restores the settings when it goes
        std::string deviceRoot;
        std::vector<std::shared_ptr<kx2vcam::CameraModel>> driverCameras;
        std::vector<std::unique_ptr<kx2vcam::DriverFace>> faces;
        std::vector<Placed> placed;
    };

    // Reads every interface's camera information and checks it against what was placed. With
    // `network`, a reading that failed, or during which one of its cameras was held up past the
    // GigE layer's answer window (a loaded machine), is read again, a bounded number of times.
    void CheckAll(const std::vector<std::shared_ptr<HardwareInterface>>& interfaces,
                  const gigetest::VirtualNetwork* network = nullptr) {
        for (const auto& interface : interfaces) {
            Info info;
            info.AttachInterface(interface, kCommandBase, kCsrBase);
            CameraInfo result;
            Error error = ErrorOk();
            for (int attempt = 1;; ++attempt) {
                const uint64_t heldUp = network != nullptr ? network->AnswersHeldUp() : 0;
                result = CameraInfo();
                error = info.GetCameraInfo(&result);
                if (network == nullptr || attempt == kAttempts ||
                    (error == ErrorType::Ok && network->AnswersHeldUp() == heldUp)) {
                    break;
                }
            }
            ASSERT_EQ(error, ErrorType::Ok) << error.GetDescription();
            const Placed* p = Find(result.serialNumber);
            ASSERT_NE(p, nullptr) << std::hex << result.serialNumber;
            ExpectCameraInfo(result, *p->family, *p->bus, p->identity, p->serial);
            ++checked_[p->bus->bus];
        }
    }
    static const Placed* Find(uint32_t serial) {
        for (const Placed& p : state_->placed) {
            if (p.serial == serial) return &p;
        }
        return nullptr;
    }

    static State* state_;
    std::map<Bus, size_t> checked_;
};

CamerasOnEveryBus::State* CamerasOnEveryBus::state_ = nullptr;

// The interfaces of one enumeration; closing them frees their hardware-layer records.
struct Interfaces {
    std::vector<std::shared_ptr<HardwareInterface>> list;
    ~Interfaces() { Close(); }
    void Close() {
        for (const auto& interface : list) interface->Close();
        list.clear();
    }
};

const size_t kFamilyCount = sizeof(kFamilies) / sizeof(kFamilies[0]);

TEST_F(CamerasOnEveryBus, Ieee1394AndUsbThroughTheDriverStandIn) {
    std::array<HALDeviceRecord*, kCapacity> records{};
    Interfaces interfaces;
    uint32_t count = kCapacity;
    ASSERT_EQ(HAL_1394EnumerateCameras(records.data(), &count), HalStatus::kOk);
    for (uint32_t i = 0; i < count; ++i) {
        interfaces.list.push_back(std::make_shared<IEEE1394Interface>(records[i]));
    }
    count = kCapacity;
    ASSERT_EQ(HAL_UsbEnumerateCameras(records.data(), &count), HalStatus::kOk);
    for (uint32_t i = 0; i < count; ++i) {
        interfaces.list.push_back(std::make_shared<UsbInterface>(records[i]));
    }
    CheckAll(interfaces.list);
    EXPECT_EQ(checked_[Bus::Ieee1394], kFamilyCount);
    EXPECT_EQ(checked_[Bus::Usb], kFamilyCount);
}

// An enumeration that missed a camera or took a GVCP camera for a native-only one (its thread
// held up past the probe's answer window on a loaded machine) is done again, a bounded number
// of times.
TEST_F(CamerasOnEveryBus, GigEWithGvcpAndNativeOnly) {
    Interfaces interfaces;
    size_t gvcp = 0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        interfaces.Close();
        std::array<GigECameraInfo*, kCapacity> records{};
        uint32_t count = kCapacity;
        ASSERT_EQ(HAL_GigEEnumerateCameras(records.data(), &count), HalStatus::kOk);
        gvcp = 0;
        for (uint32_t i = 0; i < count; ++i) {
            interfaces.list.push_back(std::make_shared<GigEInterface>(records[i]));
            if (interfaces.list.back()->GetInterfaceType() == InterfaceType::GigE) ++gvcp;
        }
        if (count == 2 * kFamilyCount && gvcp == kFamilyCount) break;
    }
    EXPECT_EQ(gvcp, kFamilyCount);
    CheckAll(interfaces.list, &state_->network);
    EXPECT_EQ(checked_[Bus::Gvcp], kFamilyCount);
    EXPECT_EQ(checked_[Bus::Native], kFamilyCount);
}

}  // namespace
}  // namespace test
}  // namespace Korvex2

// Camera information end to end over UDP on loopback: a virtual GigE camera of every family,
// once answering GVCP and once speaking only the native protocol, discovered and read through
// the GigE hardware layer and its interface.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "library/foundation/GigEInterface.h"
#include "library/foundation/HalGigE.h"
#include "tests/blocks/InfoTestSupport.h"
#include "tests/foundation/GigETestNetwork.h"

namespace Korvex2 {
namespace test {
namespace {

// Serials are handed out one after another from this value, one per placed camera, and the test
// finds each reading's camera by its serial, so they must stay unique.
constexpr uint32_t kFirstSerial = 0x00D0E000;

// What was put on the network for one camera: the family and bus expectations it is checked
// against (pointers into kFamilies and kBuses), the identity written to its network registers and
// the serial written to its ROM.
struct Placed {
    const FamilyExpectation* family;
    const BusExpectation* bus;
    kx2vcam::NetworkIdentity identity;
    uint32_t serial;
};

// The cameras on the network, found by one discovery; the records are released at the end.
class GigECameraInformation : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        network_ = new gigetest::VirtualNetwork();
        placed_ = new std::vector<Placed>();
        uint32_t serial = kFirstSerial;
        for (const FamilyExpectation& family : kFamilies) {
            for (const BusExpectation& bus : kBuses) {
                // Only the two GigE buses get a camera here, so each family is placed twice: once
                // answering GVCP and once native-only.
                if (bus.bus != Bus::Gvcp && bus.bus != Bus::Native) continue;
                kx2vcam::CameraModel& camera = network_->AddCamera(bus.bus == Bus::Gvcp);
                // The 0x400 zero bytes clear the ROM area above kCsrBase + 0x400 before PokeRom
                // writes the test's ROM, so no entry from the network's own ROM is found.
                const uint8_t zeros[0x400] = {};
                camera.Poke(kSpace, kCsrBase + 0x400, zeros, sizeof(zeros));
                Placed p{&family, &bus, TestIdentity(), serial++};
                // The last address byte counts up from 1 (1, 2, 3, ...), so every camera on the
                // loopback network has its own address.
                p.identity.ip[3] = uint8_t(1 + placed_->size());
                p.identity.userDefinedName = family.family;
                kx2vcam::ApplyProfile(camera, *kx2vcam::FindProfile(family.family));
                kx2vcam::ApplyBootstrapRegisters(camera, p.identity);
                kx2vcam::ApplyNativeNetworkRegisters(camera, p.identity);
                RomOptions rom;
                rom.serial = p.serial;
                PokeRom(camera, rom);
                placed_->push_back(p);
            }
        }
        // The network is configured before the one discovery below; discovery only sees what is in
        // place by then.
        network_->Configure("EnableStrellixEnumeration=1\n");
        // count_ goes in as the capacity of records_ (128) and comes back as the number of cameras
        // found; the return value is not checked here, the test's first assertion catches a short
        // count.
        count_ = uint32_t(records_.size());
        HAL_GigEEnumerateCameras(records_.data(), &count_);
    }
    static void TearDownTestSuite() {
        // Each record the discovery returned is released once; resetting count_ keeps a later pass
        // from releasing them again.
        for (uint32_t i = 0; i < count_; ++i) HAL_GigEFreeCamera(records_[i]);
        count_ = 0;
        delete placed_;
        delete network_;
    }

    static gigetest::VirtualNetwork* network_;
    static std::vector<Placed>* placed_;
    static std::array<GigECameraInfo*, 128> records_;
    static uint32_t count_;
};

gigetest::VirtualNetwork* GigECameraInformation::network_ = nullptr;
std::vector<Placed>* GigECameraInformation::placed_ = nullptr;
std::array<GigECameraInfo*, 128> GigECameraInformation::records_{};
uint32_t GigECameraInformation::count_ = 0;

TEST_F(GigECameraInformation, EveryFamilyOnBothProtocols) {
    // One record per placed camera; together with the map below this means every camera was found
    // exactly once.
    ASSERT_EQ(count_, placed_->size());
    std::map<uint32_t, const Placed*> bySerial;
    for (const Placed& p : *placed_) bySerial[p.serial] = &p;

    for (uint32_t i = 0; i < count_; ++i) {
        Info info;
        info.AttachInterface(std::make_shared<GigEInterface>(records_[i]), kCommandBase, kCsrBase);
        CameraInfo result;
        Error error = info.GetCameraInfo(&result);
        ASSERT_EQ(error, ErrorType::Ok) << error.GetDescription();
        auto found = bySerial.find(result.serialNumber);
        ASSERT_NE(found, bySerial.end()) << std::hex << result.serialNumber;
        const Placed& p = *found->second;
        ExpectCameraInfo(result, *p.family, *p.bus, p.identity, p.serial);
        // Erasing the matched camera makes a second reading with the same serial fail the find
        // above, and an empty map at the end shows every camera was read.
        bySerial.erase(found);
    }
    EXPECT_TRUE(bySerial.empty());
}

}  // namespace
}  // namespace test
}  // namespace Korvex2

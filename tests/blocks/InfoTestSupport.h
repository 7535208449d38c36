// Test fixture for the camera-information block: one virtual camera with a configuration ROM
// and a family profile, reached through the in-process adapter on a chosen bus.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "library/blocks/Info.h"
#include "tests/blocks/InfoTestRom.h"
#include "tests/blocks/VcamInterface.h"
#include "vcam/CameraModel.h"
#include "vcam/Profiles.h"

namespace Korvex2 {
namespace test {

// The same base the ROM's dependent directory announces for the command registers; Command,
// FailCommand and CommandReads measure offsets from it.
constexpr uint32_t kCommandBase = 0xF0F00000;
// The same base PokeCsr adds to ROM offsets.
constexpr uint32_t kCsrBase = 0xF0000000;
constexpr uint16_t kSpace = kx2vcam::CameraModel::kRegisterSpace;

// The descriptions of an error and of each cause below it, outermost first.
inline std::vector<std::string> Chain(const Error& error) {
    std::vector<std::string> texts;
    // Walks by value from the error through GetCause until a link reports Uninitialized; an
    // Uninitialized error yields an empty list.
    for (Error e = error; e.GetType() != ErrorType::Uninitialized; e = e.GetCause()) {
        texts.push_back(e.GetDescription());
    }
    return texts;
}

// What each family's virtual camera must come out as.
struct FamilyExpectation {
    const char* family;
    bool color;
    const char* sensorInfo;
    const char* sensorResolution;
};

// Every family name must be found by FindProfile, because ExpectCameraInfo dereferences the lookup
// unchecked; an empty sensor text means the result's field must be empty.
inline const FamilyExpectation kFamilies[] = {
    {"Lumiket", true, "640x480", "640x480"},
    {"Quoran", true, "640x480", "640x480"},
    {"Pemmick", false, "", ""},
    {"SorvaneExpress", false, "Kodak KAI-0340DM (1/3\" 640x480 CCD)", "640x480"},
    {"Pressane", true, "", ""},
    {"LumiketMv", false, "Micron MT9V022177ATM (1/3\" 640x480 CMOS)", "752x480"},
    {"Sorvane", false, "Sony ICX084AL/ICX424AL (1/3\" 640x480 CCD)", "640x480"},
    {"Brannock", true, "1024x768", "1024x768"},
    {"Varisell", true, "Sony ICX445AQ (1/3\" 1296x964 CCD)", "1296x964"},
    {"Quellar", true, "Sony ICX274AQ (1/(1/8)\" 1600x1200 CCD)", "1600x1200"},
    {"Tizzet", false, "Sony ICX204AL (1/3\" 1024x768 CCD)", "1024x768"},
    {"Sorvane2", true, "Sony ICX445AQ (1/3\" 1296x964 CCD)", "1296x964"},
    {"Tizzet2", true, "Sony ICX424AQ (1/3\" 648x488 CCD)", "648x488"},
    {"Brannock2", false, "640x480", "640x480"},
    {"Brannock3", true, "1280x960", "1280x960"},
    {"Marrowick", true, "Sony ICX274AQ (1/1.8\" 1624x1224 CCD)", "1624x1224"},
    {"Pemmick3", false, "Sony ICX274AL (1/(1/8)\" 1600x1200 CCD)", "1600x1200"},
    {"Strellix", false, "Sony ICX625AL (2/3\" 2448x2048 CCD)", "2448x2048"},
    {"Tizzet3", true, "Sony ICX267AK (1/2\" 1280x960 CCD)", "1280x960"},
    {"Unmatched", true, "1024x768", "1024x768"},
};

// Native reports an Ieee1394 interface type yet carries the address fields, so the two flags vary
// apart from the interface type.
struct BusExpectation {
    Bus bus;
    InterfaceType interfaceType;
    BusSpeed speed;
    bool gigEFields;     // version, name, URLs, MAC
    bool addressFields;  // address, mask, gateway
};

inline const BusExpectation kBuses[] = {
    {Bus::Ieee1394, InterfaceType::Ieee1394, BusSpeed::S800, false, false},
    {Bus::Usb, InterfaceType::Usb, BusSpeed::S480, false, false},
    {Bus::Gvcp, InterfaceType::GigE, BusSpeed::S1600, true, true},
    {Bus::Native, InterfaceType::Ieee1394, BusSpeed::S1600, false, true},
};

// Only the name and URLs are set; versions, MAC and addresses keep the NetworkIdentity defaults,
// which ExpectCameraInfo compares against as they are.
inline kx2vcam::NetworkIdentity TestIdentity() {
    kx2vcam::NetworkIdentity id;
    id.userDefinedName = "Bay 3 left";
    id.firstUrl = "Local:kx2.zip;10000;2000";
    id.secondUrl = "http://127.0.0.1/kx2.xml";
    return id;
}

// Checks every field of a camera's information against its family and bus.
inline void ExpectCameraInfo(const CameraInfo& result, const FamilyExpectation& f,
                             const BusExpectation& b, const kx2vcam::NetworkIdentity& id,
                             uint32_t serial) {
    // Labels each failure with family and bus, since callers run these checks across both tables.
    SCOPED_TRACE(std::string(f.family) + " on " + BusName(b.bus));
    // Precondition: the family has a profile, or this dereference is undefined.
    const kx2vcam::CameraProfile& profile = *kx2vcam::FindProfile(f.family);
    EXPECT_EQ(result.serialNumber, serial);
    EXPECT_EQ(result.interfaceType, b.interfaceType);
    EXPECT_EQ(result.isColorCamera, f.color);
    EXPECT_STREQ(result.modelName, profile.modelName.c_str());
    EXPECT_STREQ(result.vendorName, profile.vendorName.c_str());
    EXPECT_STREQ(result.sensorInfo, f.sensorInfo);
    EXPECT_STREQ(result.sensorResolution, f.sensorResolution);
    EXPECT_STREQ(result.spareText, "");
    // Firmware texts, bus Bayer tile and IIDC version are expected to be the same for every family
    // and bus.
    EXPECT_STREQ(result.firmwareVersion, "1.2.0.772");
    EXPECT_STREQ(result.firmwareBuildTime, "Fri Jan  1 00:00:00 2010");
    EXPECT_EQ(result.maximumBusSpeed, b.speed);
    EXPECT_EQ(result.bayerTilePattern, BayerTilePattern::None);
    EXPECT_EQ(result.iidcVersion, 131u);

    // These ROM checks hold only for a ROM written with default RomOptions and the same serial
    // passed here.
    const ConfigROM& rom = result.configRom;
    EXPECT_EQ(rom.nodeVendorId, kx2shared::kMakerVendorId);
    EXPECT_EQ(rom.chipIdHi, 0x01u);
    EXPECT_EQ(rom.chipIdLo, serial);
    EXPECT_EQ(rom.unitSpecId, 0x00A02Du);
    EXPECT_EQ(rom.unitSWVersion, 0x102u);
    EXPECT_EQ(rom.unitSubSWVersion, 0x10u);
    EXPECT_EQ(rom.vendorUniqueInfo0, 0x11u);
    EXPECT_EQ(rom.vendorUniqueInfo1, 0x22u);
    EXPECT_EQ(rom.vendorUniqueInfo2, 0x33u);
    EXPECT_EQ(rom.vendorUniqueInfo3, 0x44u);
    EXPECT_STREQ(rom.keyword, "IIDC");

    // Without GigE fields every such field must be zero or empty.
    if (b.gigEFields) {
        EXPECT_EQ(result.gigEMajorVersion, id.gevMajor);
        EXPECT_EQ(result.gigEMinorVersion, id.gevMinor);
        EXPECT_EQ(std::string(result.userDefinedName), id.userDefinedName);
        EXPECT_EQ(std::string(result.xmlUrl1), id.firstUrl);
        EXPECT_EQ(std::string(result.xmlUrl2), id.secondUrl);
        EXPECT_EQ(0, std::memcmp(result.macAddress, id.mac, 6));
    } else {
        EXPECT_EQ(result.gigEMajorVersion, 0u);
        EXPECT_EQ(result.gigEMinorVersion, 0u);
        EXPECT_STREQ(result.userDefinedName, "");
        EXPECT_STREQ(result.xmlUrl1, "");
        EXPECT_STREQ(result.xmlUrl2, "");
        const uint8_t zero[6] = {};
        EXPECT_EQ(0, std::memcmp(result.macAddress, zero, 6));
    }
    // Address fields follow their own flag, so the Native bus must carry them without the GigE
    // ones.
    const uint8_t zero[4] = {};
    EXPECT_EQ(0, std::memcmp(result.ipAddress, b.addressFields ? id.ip : zero, 4));
    EXPECT_EQ(0, std::memcmp(result.subnetMask, b.addressFields ? id.subnetMask : zero, 4));
    EXPECT_EQ(0, std::memcmp(result.defaultGateway, b.addressFields ? id.gateway : zero, 4));
    // Every reserved word must be zero.
    for (uint32_t word : result.reserved) EXPECT_EQ(word, 0u);
}

class InfoFixture : public ::testing::Test {
  protected:
    // ApplyProfile precedes PokeRom because PokeRom copies the model's vendor and model names into
    // text leaves. On an unknown family ASSERT_NE returns only from Build; the calling test keeps
    // running unless it checks HasFatalFailure.
    void Build(const std::string& family, Bus bus, const RomOptions& rom = RomOptions()) {
        const kx2vcam::CameraProfile* profile = kx2vcam::FindProfile(family);
        ASSERT_NE(profile, nullptr) << family;
        kx2vcam::ApplyProfile(camera, *profile);
        PokeRom(camera, rom);
        Attach(bus);
    }
    // May be called again to switch bus; the new interface replaces the held one and Info is
    // attached to it with both bases.
    void Attach(Bus bus) {
        interface = MakeVcamInterface(camera, bus);
        info.AttachInterface(interface, kCommandBase, kCsrBase);
    }
    // Writes straight into the model, not through the interface or Info.
    void Command(uint32_t offset, uint32_t value) {
        camera.PokeQuadlet(kSpace, kCommandBase + offset, value);
    }
    // Makes the model fail accesses to this command register.
    void FailCommand(uint32_t offset) { camera.FailAddress(kSpace, kCommandBase + offset); }
    // Command-register offsets read since the last ClearAccessLog, in order.
    std::vector<uint32_t> CommandReads() {
        std::vector<uint32_t> offsets;
        for (const auto& record : camera.AccessLog()) {
            // CSR reads lie below kCommandBase and are dropped, as are all writes.
            if (!record.write && record.address >= kCommandBase) {
                offsets.push_back(record.address - kCommandBase);
            }
        }
        return offsets;
    }

    // Members are destroyed in reverse order: info first, then the interface, then the camera they
    // refer to.
    kx2vcam::CameraModel camera;
    std::shared_ptr<VcamInterface> interface;
    Info info;
};

}  // namespace test
}  // namespace Korvex2

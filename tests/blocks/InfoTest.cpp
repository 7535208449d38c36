// Camera information read from virtual cameras of every family on every kind of bus: every
// field, which fields stay unset per bus, the failure chains and the configuration-ROM edges.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "tests/blocks/InfoTestSupport.h"

namespace Korvex2 {
namespace test {
namespace {

// Field by field, through the C copy into zeroed records (the C++ record has padding).
bool SameRecords(const CameraInfo& a, const CameraInfo& b) {
    // Zeroing both records before the copy makes any byte the copy does not write compare equal,
    // so memcmp over the whole C struct sees only differences in the copied fields.
    kx2CameraInfo ca, cb;
    std::memset(&ca, 0, sizeof(ca));
    std::memset(&cb, 0, sizeof(cb));
    CopyCameraInfoToC(a, &ca);
    CopyCameraInfoToC(b, &cb);
    return std::memcmp(&ca, &cb, sizeof(ca)) == 0;
}

// One test instance for each family and bus pair in kFamilies × kBuses; InfoFixture supplies the
// virtual camera, the Info block and Build.
class FamilyOnBus
    : public InfoFixture,
      public ::testing::WithParamInterface<std::tuple<FamilyExpectation, BusExpectation>> {};

TEST_P(FamilyOnBus, FillsEveryFieldItsPathReaches) {
    const FamilyExpectation& f = std::get<0>(GetParam());
    const BusExpectation& b = std::get<1>(GetParam());
    // Both kinds of network registers exist on every camera: only the bus decides what is read.
    const kx2vcam::NetworkIdentity id = TestIdentity();
    kx2vcam::ApplyBootstrapRegisters(camera, id);
    kx2vcam::ApplyNativeNetworkRegisters(camera, id);
    Build(f.family, b.bus);

    CameraInfo result;
    Error error = info.GetCameraInfo(&result);
    ASSERT_EQ(error, ErrorType::Ok) << error.GetDescription();
    // 0x00C0FFEE is the serial Build writes by default, which the failure tests below also expect
    // in serialNumber and configRom.chipIdLo.
    ExpectCameraInfo(result, f, b, id, 0x00C0FFEE);
}

// Gives names such as "Tizzet2_" followed by the bus name, so a failing pair can be picked out in
// the test list.
std::string FamilyBusName(
    const ::testing::TestParamInfo<std::tuple<FamilyExpectation, BusExpectation>>& info) {
    return std::string(std::get<0>(info.param).family) + "_" + BusName(std::get<1>(info.param).bus);
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, FamilyOnBus,
                         ::testing::Combine(::testing::ValuesIn(kFamilies),
                                            ::testing::ValuesIn(kBuses)),
                         FamilyBusName);

// Equal counts, plus a profile for every expectation, mean no profile lacks an expectation as long
// as the family names are distinct.
TEST(FamilyProfiles, EveryFamilyHasAProfileAndAnExpectation) {
    EXPECT_EQ(kx2vcam::FamilyProfiles().size(), sizeof(kFamilies) / sizeof(kFamilies[0]));
    for (const FamilyExpectation& f : kFamilies) EXPECT_NE(kx2vcam::FindProfile(f.family), nullptr);
}

// ----- Failure chains ------------------------------------------------------------------------

using CameraInformation = InfoFixture;

// The outermost error is IidcFailed and its chain has three descriptions; the third link's type is
// Failed, and the record stays equal to a default CameraInfo.
TEST_F(CameraInformation, WithoutAUnitDirectoryFailsThreeDeepAndWritesNothing) {
    RomOptions rom;
    rom.hasUnitDirectory = false;
    Build("Tizzet2", Bus::Ieee1394, rom);
    CameraInfo result;
    Error error = info.GetCameraInfo(&result);
    EXPECT_EQ(error, ErrorType::IidcFailed);
    EXPECT_EQ(Chain(error),
              (std::vector<std::string>{"Could not parse config ROM.",
                                        "Could not find unit_directory offset.",
                                        "Could not find configuration ROM section 0xd1."}));
    EXPECT_EQ(error.GetCause().GetCause().GetType(), ErrorType::Failed);
    EXPECT_STREQ(error.GetFilename(), "Info");
    EXPECT_TRUE(SameRecords(result, CameraInfo()));
}

// No Build, so no interface is attached; the reading still fails at ROM parsing, and the innermost
// cause names the missing connection.
TEST_F(CameraInformation, WithoutAnInterfaceFailsAtTheFirstStep) {
    CameraInfo result;
    Error error = info.GetCameraInfo(&result);
    EXPECT_EQ(error, ErrorType::IidcFailed);
    EXPECT_EQ(Chain(error).front(), "Could not parse config ROM.");
    EXPECT_EQ(Chain(error).back(), "Camera object is not connected to a camera.");
}

TEST_F(CameraInformation, MissingUnitSpecIdIsNamed) {
    RomOptions rom;
    rom.hasUnitSpecId = false;
    Build("Tizzet2", Bus::Usb, rom);
    CameraInfo result;
    Error error = info.GetCameraInfo(&result);
    EXPECT_EQ(Chain(error),
              (std::vector<std::string>{"Could not parse config ROM.",
                                        "Could not find unit_spec_ID section.",
                                        "Could not find configuration ROM section 0x12."}));
}

// configStatus = 3 makes the configuration query fail after the ROM was read: the ROM's chipIdLo
// is kept, while serialNumber stays 0.
TEST_F(CameraInformation, AFailedConfigurationQueryKeepsTheRom) {
    Build("Tizzet2", Bus::Ieee1394);
    interface->configStatus = 3;
    CameraInfo result;
    Error error = info.GetCameraInfo(&result);
    EXPECT_EQ(Chain(error).front(), "Could not get config info.");
    EXPECT_EQ(result.configRom.chipIdLo, 0x00C0FFEEu);
    EXPECT_EQ(result.serialNumber, 0u);
}

// The serial is already in the record when the empty model name fails the camera-type step, which
// shows that the type is read after the serial.
TEST_F(CameraInformation, AnEmptyModelNameFailsTheCameraType) {
    Build("Tizzet2", Bus::Ieee1394);
    camera.SetModelName("");
    CameraInfo result;
    Error error = info.GetCameraInfo(&result);
    EXPECT_EQ(Chain(error),
              (std::vector<std::string>{"Could not get camera type.", "Invalid model name."}));
    EXPECT_EQ(result.serialNumber, 0x00C0FFEEu);
}

// Failing command register 0x1F28 breaks the colour type through two sensor-type levels; fields
// read earlier (serial, model name) are kept, and the sensor text and interface type, which come
// later, stay unset.
TEST_F(CameraInformation, AnUnreadableSensorBoardFailsTheColourAndKeepsEarlierFields) {
    Build("Tizzet2", Bus::Ieee1394);
    FailCommand(0x1F28);
    CameraInfo result;
    Error error = info.GetCameraInfo(&result);
    EXPECT_EQ(error, ErrorType::IidcFailed);
    std::vector<std::string> chain = Chain(error);
    ASSERT_GE(chain.size(), 3u);
    EXPECT_EQ(chain[0], "Could not get color type.");
    EXPECT_EQ(chain[1], "Failed to get sensor type.");
    EXPECT_EQ(chain[2], "Failed to get sensor type.");
    EXPECT_EQ(result.serialNumber, 0x00C0FFEEu);
    EXPECT_STREQ(result.modelName, "Tizzet2 T2-03S2C");
    EXPECT_STREQ(result.sensorInfo, "");
    EXPECT_EQ(result.interfaceType, InterfaceType::Unknown);
}

// For a Quellar, this value in command register 0x1F24 is refused while the sensor name is read;
// the cause two levels down has type NotSupported.
TEST_F(CameraInformation, AQuellarWithAForeignBoardFailsThroughTheSensorName) {
    Build("Quellar", Bus::Ieee1394);
    Command(0x1F24, 0x00B00000);
    CameraInfo result;
    Error error = info.GetCameraInfo(&result);
    EXPECT_EQ(Chain(error), (std::vector<std::string>{"Could not get sensor information.",
                                                      "Could not get sensor name.",
                                                      "Unsupported board version."}));
    EXPECT_EQ(error.GetCause().GetCause().GetType(), ErrorType::NotSupported);
}

// The same register with another value does not fail a Tizzet2; only its two sensor texts are left
// empty.
TEST_F(CameraInformation, ATizzet2WithAForeignBoardStillSucceedsWithEmptySensorTexts) {
    Build("Tizzet2", Bus::Ieee1394);
    Command(0x1F24, 0x02000000);
    CameraInfo result;
    ASSERT_EQ(info.GetCameraInfo(&result), ErrorType::Ok);
    EXPECT_STREQ(result.sensorInfo, "");
    EXPECT_STREQ(result.sensorResolution, "");
}

// speedStatus = 3 fails only the speed query: the error's cause has type Uninitialized (no real
// cause), the interface type read before it is kept, and the firmware text read after it stays
// empty.
TEST_F(CameraInformation, SpeedFailureHasNoCauseAndKeepsTheInterfaceType) {
    Build("Tizzet2", Bus::Ieee1394);
    interface->speedStatus = 3;
    CameraInfo result;
    Error error = info.GetCameraInfo(&result);
    EXPECT_EQ(error, ErrorType::IidcFailed);
    EXPECT_STREQ(error.GetDescription(), "Could not get maximum bus speed.");
    EXPECT_EQ(error.GetCause().GetType(), ErrorType::Uninitialized);
    EXPECT_EQ(result.interfaceType, InterfaceType::Ieee1394);
    EXPECT_EQ(result.maximumBusSpeed, BusSpeed::Unknown);
    EXPECT_STREQ(result.firmwareVersion, "");
}

// One Info is read once per speed code; Usb maps to S480, and code 7, which has no named speed,
// falls back to S100.
TEST_F(CameraInformation, SpeedCodesMapByTheInverseTable) {
    const std::pair<HALSpeed, BusSpeed> cases[] = {
        {HALSpeed::S100, BusSpeed::S100},           {HALSpeed::S400, BusSpeed::S400},
        {HALSpeed::S800, BusSpeed::S800},           {HALSpeed::S1600, BusSpeed::S1600},
        {HALSpeed::S3200, BusSpeed::S3200},         {HALSpeed::Usb, BusSpeed::S480},
        {static_cast<HALSpeed>(7), BusSpeed::S100},
    };
    Build("Lumiket", Bus::Ieee1394);
    for (const auto& c : cases) {
        interface->SetFastestSpeed(c.first);
        CameraInfo result;
        ASSERT_EQ(info.GetCameraInfo(&result), ErrorType::Ok);
        EXPECT_EQ(result.maximumBusSpeed, c.second) << static_cast<int>(c.first);
    }
}

// ----- Configuration ROM ---------------------------------------------------------------------

TEST_F(CameraInformation, IidcVersionFollowsTheUnitVersions) {
    // sw is the unit software version, hasSub and sub the optional sub version, and version the
    // expected iidcVersion.
    struct Case {
        uint32_t sw;
        bool hasSub;
        uint32_t sub;
        uint32_t version;
    };
    // 0x100 gives 104 and 0x101 gives 120 whatever the sub version; 0x102 gives 131 for sub 0x10,
    // 132 for 0x20, and 130 for any other sub or none; 0x103 gives 0.
    const Case cases[] = {{0x100, true, 0x10, 104}, {0x101, true, 0x10, 120},
                          {0x102, true, 0x10, 131}, {0x102, true, 0x20, 132},
                          {0x102, true, 0x30, 130}, {0x102, false, 0, 130},
                          {0x103, true, 0x10, 0}};
    for (const Case& c : cases) {
        RomOptions rom;
        rom.unitSWVersion = c.sw;
        rom.hasSubVersion = c.hasSub;
        rom.subVersion = c.sub;
        Build("Lumiket", Bus::Ieee1394, rom);
        CameraInfo result;
        ASSERT_EQ(info.GetCameraInfo(&result), ErrorType::Ok);
        EXPECT_EQ(result.iidcVersion, c.version) << std::hex << c.sw << " " << c.sub;
    }
}

// A missing sub version or vendor-unique key reads as 0 instead of failing the whole reading.
TEST_F(CameraInformation, MissingDependentKeysReadAsZero) {
    RomOptions rom;
    rom.hasSubVersion = false;
    rom.hasVendorUnique = false;
    Build("Lumiket", Bus::Ieee1394, rom);
    CameraInfo result;
    ASSERT_EQ(info.GetCameraInfo(&result), ErrorType::Ok);
    EXPECT_EQ(result.configRom.unitSubSWVersion, 0u);
    EXPECT_EQ(result.configRom.vendorUniqueInfo0, 0u);
    EXPECT_EQ(result.configRom.vendorUniqueInfo3, 0u);
    EXPECT_EQ(result.iidcVersion, 130u);
}

// Text quadlets are joined, and their zero bytes are dropped rather than ending the text ("AB\0\0"
// + "CD\0\0" gives "ABCD"). An unreadable quadlet keeps the text read so far, and a ROM with no
// keyword entry still gives Ok with an empty keyword.
TEST_F(CameraInformation, KeywordLeafCases) {
    struct Case {
        const char* name;
        bool entry;
        std::vector<uint32_t> quadlets;
        bool failSecond;
        const char* keyword;
    };
    const Case cases[] = {
        {"joined", true, {TextQuadlet("ABCD"), TextQuadlet("EF\0\0")}, false, "ABCDEF"},
        {"zero bytes separate nothing",
         true,
         {TextQuadlet("AB\0\0"), TextQuadlet("CD\0\0")},
         false,
         "ABCD"},
        {"empty leaf", true, {}, false, ""},
        {"unreadable second quadlet",
         true,
         {TextQuadlet("ABCD"), TextQuadlet("EFGH")},
         true,
         "ABCD"},
        {"no keyword entry", false, {TextQuadlet("ABCD")}, false, ""},
    };
    for (const Case& c : cases) {
        // A fresh camera and Info block for each case, so the fault injected for one case does not
        // reach the next.
        kx2vcam::CameraModel fresh;
        RomOptions rom;
        rom.hasKeywordEntry = c.entry;
        rom.keyword = c.quadlets;
        kx2vcam::ApplyProfile(fresh, *kx2vcam::FindProfile("Lumiket"));
        PokeRom(fresh, rom);
        // With the leaf's header at offset 0 and its first text quadlet at 4, offset 8 is the
        // second text quadlet.
        if (c.failSecond) fresh.FailAddress(kSpace, kCsrBase + kRomKeywordLeaf + 8);
        Info block;
        block.AttachInterface(MakeVcamInterface(fresh, Bus::Ieee1394), kCommandBase, kCsrBase);
        CameraInfo result;
        ASSERT_EQ(block.GetCameraInfo(&result), ErrorType::Ok) << c.name;
        EXPECT_STREQ(result.configRom.keyword, c.keyword) << c.name;
    }
}

// The leaf holds 1000 quadlets (4000 characters), but the text takes 511 characters plus its
// terminator: 127 quadlets give 508 characters, and one more is read for the last 3.
TEST_F(CameraInformation, ALongKeywordLeafStopsBeingReadOnceTheTextIsFull) {
    RomOptions rom;
    rom.keyword.assign(1000, TextQuadlet("WXYZ"));
    Build("Lumiket", Bus::Ieee1394, rom);
    char keyword[ConfigROM::kTextSize];
    camera.ClearAccessLog();
    ASSERT_EQ(info.ReadKeywordLeaf(keyword), ErrorType::Ok);
    EXPECT_EQ(std::strlen(keyword), 511u);
    size_t leafReads = 0;
    for (const auto& record : camera.AccessLog()) {
        // The strict comparison leaves out the leaf header at kRomKeywordLeaf itself, so only the
        // text quadlets are counted.
        if (record.address > kCsrBase + kRomKeywordLeaf) ++leafReads;
    }
    EXPECT_EQ(leafReads, 128u);  // 128 quadlets carry the 511 characters
}

// Called directly, ReadKeywordLeaf reports NotSupported and still clears the caller's buffer, so
// "stale" becomes empty.
TEST_F(CameraInformation, KeywordEntryOfAnotherKindIsNotSupported) {
    RomOptions rom;
    rom.hasKeywordEntry = false;
    Build("Lumiket", Bus::Ieee1394, rom);
    char keyword[ConfigROM::kTextSize] = "stale";
    Error error = info.ReadKeywordLeaf(keyword);
    EXPECT_EQ(error, ErrorType::NotSupported);
    EXPECT_STREQ(error.GetDescription(), "Keyword header not found.");
    EXPECT_STREQ(keyword, "");
}

// On a failed read the search returns LowLevelFailure and sets value to 0, overwriting 0xFFFF.
TEST_F(CameraInformation, EntrySearchReportsAFailedReadAndClearsTheValue) {
    Build("Lumiket", Bus::Ieee1394);
    camera.FailAddress(kSpace, kCsrBase + 0x404);
    uint32_t offset = 0, value = 0xFFFF;
    Error error = info.FindConfigRomEntry(0xD1, 0x400, 256, &offset, &value);
    EXPECT_EQ(error, ErrorType::LowLevelFailure);
    EXPECT_EQ(value, 0u);
    // The first quadlet whose top byte is the key wins, whatever it is.
    camera.ClearFaults();
    // Searching 4 quadlets from 0x400 for key 0x31 stops at 0x404, whose top byte is 0x31; value
    // is the quadlet's lower 24 bits.
    ASSERT_EQ(info.FindConfigRomEntry(0x31, 0x400, 4, &offset, &value), ErrorType::Ok);
    EXPECT_EQ(offset, 0x404u);
    EXPECT_EQ(value, 0x333934u);
}

// ----- Firmware texts ------------------------------------------------------------------------

TEST_F(CameraInformation, FirmwareTexts) {
    Build("Lumiket", Bus::Ieee1394);
    struct Case {
        uint32_t version;
        const char* versionText;
        uint32_t date;
        const char* dateText;
    };
    // The version splits as top byte, next byte, next 4 bits and low 12 bits: 0xFF12AFFF gives
    // 255.18.10.4095. The date is seconds since 1970, formatted in UTC, and is taken as unsigned,
    // since 0xFFFFFFFF gives 2106.
    const Case cases[] = {
        {0x01020304, "1.2.0.772", 0, "Thu Jan  1 00:00:00 1970"},
        {0xFF12AFFF, "255.18.10.4095", 0xFFFFFFFF, "Sun Feb  7 06:28:15 2106"},
        {0x02000001, "2.0.0.1", 1700000000, "Tue Nov 14 22:13:20 2023"},
    };
    char text[CameraInfo::kTextSize];
    for (const Case& c : cases) {
        Command(0x1F60, c.version);
        Command(0x1F64, c.date);
        ASSERT_EQ(info.GetFirmwareVersion(text), ErrorType::Ok);
        EXPECT_STREQ(text, c.versionText);
        ASSERT_EQ(info.GetFirmwareBuildTime(text), ErrorType::Ok);
        EXPECT_STREQ(text, c.dateText);
    }
    // When both registers fail, GetCameraInfo still succeeds and both texts read "Unknown".
    FailCommand(0x1F60);
    FailCommand(0x1F64);
    CameraInfo result;
    ASSERT_EQ(info.GetCameraInfo(&result), ErrorType::Ok);
    EXPECT_STREQ(result.firmwareVersion, "Unknown");
    EXPECT_STREQ(result.firmwareBuildTime, "Unknown");
}

// ----- Network fields ------------------------------------------------------------------------

TEST_F(CameraInformation, UnreadableNetworkRegistersAreSkippedNotFatal) {
    // Only the bootstrap registers are set here. Each failed register blanks only its own field:
    // the first URL is empty, the second is read, and IP is still read.
    kx2vcam::NetworkIdentity id = TestIdentity();
    kx2vcam::ApplyBootstrapRegisters(camera, id);
    Build("Tizzet2", Bus::Gvcp);
    camera.FailAddress(kSpace, 0x0200);  // the first URL block
    camera.FailAddress(kSpace, 0x0008);  // MAC high
    camera.FailAddress(kSpace, 0x0034);  // subnet mask
    CameraInfo result;
    ASSERT_EQ(info.GetCameraInfo(&result), ErrorType::Ok);
    EXPECT_EQ(result.serialNumber, 0x00C0FFEEu);
    EXPECT_STREQ(result.xmlUrl1, "");
    EXPECT_STREQ(result.xmlUrl2, "http://127.0.0.1/kx2.xml");
    // The failed high register leaves the MAC's first two bytes 0, while the low four come from
    // the register that still reads.
    const uint8_t mac[6] = {0, 0, 0x4B, 0x58, 0x00, 0x01};
    EXPECT_EQ(0, std::memcmp(result.macAddress, mac, 6));
    const uint8_t zero[4] = {};
    EXPECT_EQ(0, std::memcmp(result.subnetMask, zero, 4));
    EXPECT_EQ(0, std::memcmp(result.ipAddress, id.ip, 4));
}

// The failed read of 0x1F38 leaves the subnet mask zero but does not stop the reads: 0x1F34 is
// still read after it, and the IP and gateway are filled.
TEST_F(CameraInformation, NativeAddressRegistersAreSkippedWhenUnreadable) {
    kx2vcam::NetworkIdentity id = TestIdentity();
    kx2vcam::ApplyNativeNetworkRegisters(camera, id);
    Build("Strellix", Bus::Native);
    FailCommand(0x1F38);
    camera.ClearAccessLog();
    CameraInfo result;
    ASSERT_EQ(info.GetCameraInfo(&result), ErrorType::Ok);
    EXPECT_EQ(0, std::memcmp(result.ipAddress, id.ip, 4));
    EXPECT_EQ(0, std::memcmp(result.defaultGateway, id.gateway, 4));
    const uint8_t zero[4] = {};
    EXPECT_EQ(0, std::memcmp(result.subnetMask, zero, 4));
    std::vector<uint32_t> reads = CommandReads();
    std::vector<uint32_t> network;
    for (uint32_t offset : reads) {
        if (offset >= 0x1F30 && offset <= 0x1F38) network.push_back(offset);
    }
    EXPECT_EQ(network, (std::vector<uint32_t>{0x1F30, 0x1F38, 0x1F34}));
}

// The 'x' fill shows the terminator is written rather than left over. A 16-character name fits
// whole, and URLs of 512 and 600 characters are both cut to 511, still ending in their own letter
// at index 510.
TEST_F(CameraInformation, FullLengthGigETextsEndWithinTheirFields) {
    kx2vcam::NetworkIdentity id = TestIdentity();
    id.userDefinedName = "0123456789ABCDEF";  // all 16 bytes used
    id.firstUrl.assign(512, 'u');
    id.secondUrl.assign(600, 'v');
    kx2vcam::ApplyBootstrapRegisters(camera, id);
    Build("Tizzet2", Bus::Gvcp);
    CameraInfo result;
    std::memset(result.userDefinedName, 'x', sizeof(result.userDefinedName));
    ASSERT_EQ(info.GetCameraInfo(&result), ErrorType::Ok);
    EXPECT_STREQ(result.userDefinedName, "0123456789ABCDEF");
    EXPECT_EQ(std::strlen(result.xmlUrl1), 511u);
    EXPECT_EQ(std::strlen(result.xmlUrl2), 511u);
    EXPECT_EQ(result.xmlUrl1[510], 'u');
}

}  // namespace
}  // namespace test
}  // namespace Korvex2

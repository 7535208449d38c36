// The camera description's unset values and its copy into the C record.
#include <gtest/gtest.h>

#include <cstring>

#include "library/blocks/CameraInfo.h"

namespace Korvex2 {
namespace {

// Returns true only when every byte of the range is zero; over the 0xA5 fill used below, any byte
// the constructor failed to clear is non-zero and makes it false.
bool AllZero(const void* bytes, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < size; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// The object is built with placement new over memory filled with 0xA5, so a field the constructor
// leaves unset shows up as fill bytes instead of happening to read zero.
TEST(CameraInfoRecord, StartsWithTheUnsetValues) {
    // Construct over dirty memory, as a record reused in place would be.
    alignas(CameraInfo) unsigned char storage[sizeof(CameraInfo)];
    std::memset(storage, 0xA5, sizeof(storage));
    // Placement new into the aligned buffer; no delete applies to this object, so the destructor
    // is called by hand at the end.
    CameraInfo* info = new (storage) CameraInfo();

    EXPECT_EQ(info->serialNumber, 0u);
    EXPECT_EQ(info->interfaceType, InterfaceType::Unknown);
    // The underlying number is pinned as well as the enumerator, since the C record carries enums
    // as plain numbers.
    EXPECT_EQ(static_cast<uint32_t>(info->interfaceType), 3u);
    EXPECT_FALSE(info->isColorCamera);
    // Each text field is checked over all kTextSize bytes, not just its first, so a leading NUL
    // followed by fill still fails.
    for (const char* text :
         {info->modelName, info->vendorName, info->sensorInfo, info->sensorResolution,
          info->spareText, info->firmwareVersion, info->firmwareBuildTime, info->userDefinedName,
          info->xmlUrl1, info->xmlUrl2, info->configRom.keyword}) {
        EXPECT_TRUE(AllZero(text, CameraInfo::kTextSize));
    }
    // The unset bus speed reads as -1 once viewed as a signed 32-bit value.
    EXPECT_EQ(static_cast<int32_t>(info->maximumBusSpeed), -1);
    EXPECT_EQ(info->bayerTilePattern, BayerTilePattern::None);
    EXPECT_EQ(info->iidcVersion, 0u);
    // Ten consecutive 32-bit words starting at nodeVendorId are checked as one byte range, which
    // assumes they lie next to each other in configRom.
    EXPECT_TRUE(AllZero(&info->configRom.nodeVendorId, 10 * sizeof(uint32_t)));
    EXPECT_TRUE(AllZero(info->configRom.reserved, sizeof(info->configRom.reserved)));
    EXPECT_EQ(info->gigEMajorVersion, 0u);
    EXPECT_EQ(info->gigEMinorVersion, 0u);
    EXPECT_TRUE(AllZero(info->macAddress, 18));  // MAC, address, mask and gateway
    EXPECT_TRUE(AllZero(info->reserved, sizeof(info->reserved)));
    // Pairs with the placement new above.
    info->~CameraInfo();
}

// Fills the destination record with 0x5A so that any byte the copy does not write keeps that value
// and can be told apart from written zeros.
class CopyToC : public ::testing::Test {
  protected:
    void SetUp() override {
        std::memset(&c, 0x5A, sizeof(c));
        // snprintf bounded by the field size always leaves a terminated string in the field.
        std::snprintf(info.modelName, sizeof(info.modelName), "%s", "Tizzet2 T2-03S2C");
        std::snprintf(info.configRom.keyword, sizeof(info.configRom.keyword), "%s", "IIDC");
        info.serialNumber = 0x00C0FFEE;
        info.interfaceType = InterfaceType::GigE;
        info.maximumBusSpeed = BusSpeed::S1600;
        info.bayerTilePattern = BayerTilePattern::GBRG;
        info.iidcVersion = 131;
        info.configRom.nodeVendorId = 0x0A4B58;
        info.configRom.vendorUniqueInfo3 = 0x44;
        info.gigEMajorVersion = 1;
        info.gigEMinorVersion = 2;
        // The address bytes are copied raw, six for the MAC and four for the gateway, and compared
        // with memcmp below rather than as strings.
        const uint8_t mac[6] = {0, 0x0A, 0x4B, 0x58, 0, 1};
        std::memcpy(info.macAddress, mac, 6);
        const uint8_t gateway[4] = {127, 0, 0, 1};
        std::memcpy(info.defaultGateway, gateway, 4);
    }
    CameraInfo info;
    kx2CameraInfo c;
};

// After checking every value, the flag is turned off and the copy repeated into the same record,
// showing the copy writes isColorCamera both ways instead of only setting it.
TEST_F(CopyToC, CopiesEveryFieldItOwns) {
    info.isColorCamera = true;
    CopyCameraInfoToC(info, &c);
    EXPECT_EQ(c.serialNumber, 0x00C0FFEEu);
    EXPECT_EQ(c.interfaceType, 2u);
    EXPECT_EQ(c.isColorCamera, 1);
    EXPECT_STREQ(c.modelName, "Tizzet2 T2-03S2C");
    // vendorName is never set in SetUp, so it stays empty and the copy writes only its terminator.
    EXPECT_STREQ(c.vendorName, "");
    EXPECT_EQ(c.maximumBusSpeed, 5);
    EXPECT_EQ(c.bayerTilePattern, 3u);
    EXPECT_EQ(c.iidcVersion, 131u);
    EXPECT_EQ(c.configRom.nodeVendorId, 0x0A4B58u);
    EXPECT_EQ(c.configRom.vendorUniqueInfo3, 0x44u);
    EXPECT_STREQ(c.configRom.keyword, "IIDC");
    EXPECT_EQ(c.gigEMajorVersion, 1u);
    EXPECT_EQ(c.gigEMinorVersion, 2u);
    EXPECT_EQ(0, std::memcmp(c.macAddress, info.macAddress, 6));
    EXPECT_EQ(0, std::memcmp(c.defaultGateway, info.defaultGateway, 4));

    info.isColorCamera = false;
    CopyCameraInfoToC(info, &c);
    EXPECT_EQ(c.isColorCamera, 0);
}

// Checks that the copy writes each text only up to and including its terminator and never touches
// either reserved block.
TEST_F(CopyToC, LeavesBytesAfterTheTerminatorAndBothReservedBlocks) {
    CopyCameraInfoToC(info, &c);
    // "Tizzet2 T2-03S2C" is 16 characters: byte 16 is the NUL, byte 17 the caller's.
    EXPECT_EQ(c.modelName[16], '\0');
    EXPECT_EQ(static_cast<uint8_t>(c.modelName[17]), 0x5A);
    // vendorName is empty, so only its byte 0 is written; byte 1 keeps the fill.
    EXPECT_EQ(static_cast<uint8_t>(c.vendorName[1]), 0x5A);
    for (uint32_t word : c.reserved) EXPECT_EQ(word, 0x5A5A5A5Au);
    for (uint32_t word : c.configRom.reserved) EXPECT_EQ(word, 0x5A5A5A5Au);
}

// With the source fields filled to the end and no terminator at all, the copy still stops inside
// each destination field, giving 511 characters and a terminator.
TEST_F(CopyToC, AnUnterminatedTextIsCutWithinItsField) {
    std::memset(info.xmlUrl1, 'u', sizeof(info.xmlUrl1));
    std::memset(info.sensorInfo, 's', sizeof(info.sensorInfo));
    CopyCameraInfoToC(info, &c);
    EXPECT_EQ(std::strlen(c.xmlUrl1), 511u);
    EXPECT_EQ(std::strlen(c.sensorInfo), 511u);
    // The field after the URL is untouched by the copy.
    EXPECT_STREQ(c.xmlUrl2, "");
}

}  // namespace
}  // namespace Korvex2

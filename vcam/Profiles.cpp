// The family profiles: register values as the maker's cameras of each family carry them.
#include "vcam/Profiles.h"

#include <algorithm>
#include <cstring>

#include "library/foundation/CameraConstants.h"

namespace kx2vcam {

namespace {

// Command-register offsets the profiles fill.
constexpr uint32_t kVModeInq0 = 0x180;
// ApplyProfile writes here the quadlet offset of the Format 7 mode-0 block, counted from
// kInitialRegisterSpace.
constexpr uint32_t kVCsrInq70 = 0x2E0;
constexpr uint32_t kBayerTileMapping = 0x1040;
constexpr uint32_t kMainBoardInfo = 0x1F24;
constexpr uint32_t kSensorBoardInfo = 0x1F28;
constexpr uint32_t kNonGevIpAddress = 0x1F30;
constexpr uint32_t kNonGevGateway = 0x1F34;
constexpr uint32_t kNonGevSubnetMask = 0x1F38;
constexpr uint32_t kFirmwareBuildDate = 0x1F64;
// Format 7 mode-0 register block, at command offset 0x8000 (quadlet offset from 0xF0000000).
constexpr uint32_t kFormat7Mode0Block = 0x8000;

// Bootstrap register addresses.
constexpr uint32_t kGevVersion = 0x0000;
// Holds MAC bytes 0 and 1 in its low 16 bits; the next register holds bytes 2 to 5.
constexpr uint32_t kGevMacHigh = 0x0008;
constexpr uint32_t kGevMacLow = 0x000C;
constexpr uint32_t kGevCurrentIp = 0x0024;
constexpr uint32_t kGevCurrentSubnetMask = 0x0034;
constexpr uint32_t kGevCurrentGateway = 0x0044;
// A 16-byte text field; the two URL fields below are 512 bytes each (see ApplyBootstrapRegisters).
constexpr uint32_t kGevUserDefinedName = 0x00E8;
constexpr uint32_t kGevFirstUrl = 0x0200;
constexpr uint32_t kGevSecondUrl = 0x0400;

// Tile letters.
constexpr uint32_t kRGGB = 0x52474742;
constexpr uint32_t kGRBG = 0x47524247;
constexpr uint32_t kBGGR = 0x42474752;
constexpr uint32_t kY800 = 0x59383030;
constexpr uint32_t kYYYY = 0x59595959;

// Video modes a colour camera offers (YUV and RGB, plus Y8) and a monochrome one (Y8, Y16).
constexpr uint32_t kColourFormat0 = 0x7E000000;
// Monochrome counterparts of the colour inquiries; each profile's Format 2 inquiry is 0.
constexpr uint32_t kMonoFormat0 = 0x06000000;
constexpr uint32_t kColourFormat1 = 0x5E000000;
constexpr uint32_t kMonoFormat1 = 0x26000000;

constexpr uint32_t kFirmware = 0x01020304;  // 1.2.0.772
constexpr uint32_t kBuilt = 1262304000;     // 2010-01-01 00:00:00 UTC

// Builds a profile whose Format 0 and 1 inquiries are the colour ones and whose vendor is the
// maker, with the shared firmware version and build date; the initialiser list must follow
// CameraProfile's field order.
CameraProfile Colour(std::string family, std::string model, uint32_t board, uint32_t sensor,
                     uint32_t tile, uint16_t width, uint16_t height) {
    return {std::move(family),
            std::move(model),
            kx2shared::kMakerName,
            board,
            sensor,
            tile,
            {kColourFormat0, kColourFormat1, 0},
            width,
            height,
            kFirmware,
            kBuilt};
}

// Like Colour but with the monochrome inquiries; the tile argument is stored as given.
CameraProfile Mono(std::string family, std::string model, uint32_t board, uint32_t sensor,
                   uint32_t tile, uint16_t width, uint16_t height) {
    return {std::move(family),
            std::move(model),
            kx2shared::kMakerName,
            board,
            sensor,
            tile,
            {kMonoFormat0, kMonoFormat1, 0},
            width,
            height,
            kFirmware,
            kBuilt};
}

// Nineteen family profiles and one stranger, twenty in all; family names are distinct, so
// FindProfile's first match is the only one.
std::vector<CameraProfile> MakeProfiles() {
    std::vector<CameraProfile> p;
    // Cameras whose colour the tile register tells.
    p.push_back(Colour("Lumiket", "Lumiket LK-03S2C", 0, 0, kRGGB, 640, 480));
    // A zero tile register stands for a camera without one.
    p.push_back(Colour("Quoran", "Quoran QR-03S3C", 0, 0, 0, 640, 480));  // no tile: modes tell
    p.push_back(Mono("Pemmick", "Pemmick PM-20S4M", 0, 0, kY800, 1600, 1200));
    p.push_back(Mono("SorvaneExpress", "Sorvane Express SX-03S1M", 0, 0, kYYYY, 640, 480));
    p.push_back(Colour("Pressane", "Pressane PR-HD1C", 0, 0, kBGGR, 1920, 1080));
    p.push_back(Mono("LumiketMv", "Lumiket MV LMV-03S1M", 0x00000FFD, 0, kY800, 752, 480));
    // Cameras whose colour the main board tells (bit 0 set: monochrome).
    p.push_back(Mono("Sorvane", "Sorvane SV-03S2M", 0x0000000B, 0, kY800, 640, 480));
    p.push_back(Colour("Brannock", "Brannock BK-XGA", 0x00000000, 0, kRGGB, 1024, 768));
    p.push_back(Colour("Varisell", "Varisell VR-13S2C", 0x00000000, 0, kGRBG, 1296, 964));
    // Cameras whose colour the sensor board tells (bit 0 set: monochrome).
    p.push_back(Colour("Quellar", "Quellar QL-20S4C", 0x00A00000, 0x00500000, kRGGB, 1600, 1200));
    p.push_back(Mono("Tizzet", "Tizzet TZ-08S3M", 0, 0x0000000D, kY800, 1024, 768));
    p.push_back(Colour("Sorvane2", "Sorvane2 S2-13S2C", 0, 0x0000000E, kRGGB, 1296, 964));
    p.push_back(Colour("Tizzet2", "Tizzet2 T2-03S2C", 0x01900000, 0x0010000A, kRGGB, 648, 488));
    p.push_back(Mono("Brannock2", "Brannock2 B2-03S2M", 0, 0x00000003, kY800, 640, 480));
    p.push_back(Colour("Brannock3", "Brannock X3 BX3-13S2C", 0, 0x00000000, kRGGB, 1280, 960));
    p.push_back(
        Colour("Marrowick", "Marrowick MR-20S4C", 0x02200000, 0x0051FFFE, kRGGB, 1624, 1224));
    p.push_back(Mono("Pemmick3", "Pemmick3 P3-20S4M", 0x02500000, 0x00500001, kY800, 1600, 1200));
    p.push_back(Mono("Strellix", "Strellix ST-50S5M", 0x02200000, 0x01100001, kY800, 2448, 2048));
    p.push_back(Colour("Tizzet3", "Tizzet3 T3-13S2C", 0x02918FFF, 0x0010FFFE, kRGGB, 1280, 960));
    // A camera of another maker: its boards say high resolution (bit 1 clear) and colour.
    CameraProfile stranger = Colour("Unmatched", "Ostrava 9000", 0, 0, 0, 1024, 768);
    stranger.vendorName = "Ostrava Optics";
    p.push_back(stranger);
    return p;
}

// Offsets are relative to kCommandRegisterBase in register space 0xFFFF.
void PokeCommand(CameraModel& model, uint32_t offset, uint32_t value) {
    model.PokeQuadlet(CameraModel::kRegisterSpace, kCommandRegisterBase + offset, value);
}

// Reads four bytes big-endian: {127, 0, 0, 2} gives 0x7F000002.
uint32_t QuadletOf(const uint8_t* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
           uint32_t(bytes[3]);
}

// A text field of the bootstrap registers: bytes as they come, zero-padded to the field.
void PokeTextField(CameraModel& model, uint32_t address, const std::string& text, uint32_t size) {
    // Unused bytes stay zero; text of `size` bytes or more is cut to `size` and has no terminating
    // zero.
    std::vector<uint8_t> field(size, 0);
    std::memcpy(field.data(), text.data(), std::min<size_t>(text.size(), size));
    model.Poke(CameraModel::kRegisterSpace, address, field.data(), size);
}

}  // namespace

// Built once, on the first call; the vector lives for the rest of the program, so references and
// FindProfile's pointers stay valid.
const std::vector<CameraProfile>& FamilyProfiles() {
    static const std::vector<CameraProfile> profiles = MakeProfiles();
    return profiles;
}

// Linear, case-sensitive search; an unknown family gives null.
const CameraProfile* FindProfile(const std::string& family) {
    for (const CameraProfile& profile : FamilyProfiles()) {
        if (profile.family == family) return &profile;
    }
    return nullptr;
}

void ApplyProfile(CameraModel& model, const CameraProfile& profile) {
    model.SetModelName(profile.modelName);
    model.SetVendorName(profile.vendorName);
    PokeCommand(model, kMainBoardInfo, profile.mainBoardInfo);
    PokeCommand(model, kSensorBoardInfo, profile.sensorBoardInfo);
    PokeCommand(model, kBayerTileMapping, profile.bayerTileMapping);
    for (uint32_t i = 0; i < 3; ++i) {
        PokeCommand(model, kVModeInq0 + 4 * i, profile.videoModeInquiry[i]);
    }
    // 0xF0F00000 - 0xF0000000 + 0x8000 = 0xF08000, whose quarter 0x3C2000 is written below; the
    // block written at command offset 0x8000 lies at that same quadlet offset.
    const uint32_t block = kCommandRegisterBase - kInitialRegisterSpace + kFormat7Mode0Block;
    PokeCommand(model, kVCsrInq70, block / 4);
    // Width in the upper 16 bits and height in the lower: 640 x 480 gives 0x028001E0.
    PokeCommand(model, kFormat7Mode0Block,
                uint32_t(profile.format7Width) << 16 | profile.format7Height);
    PokeCommand(model, kFirmwareVersionRegister, profile.firmwareVersion);
    PokeCommand(model, kFirmwareBuildDate, profile.firmwareBuildDate);
}

void ApplyBootstrapRegisters(CameraModel& model, const NetworkIdentity& identity) {
    const uint16_t space = CameraModel::kRegisterSpace;
    // Major in the upper half, minor in the lower: 1.2 gives 0x00010002.
    model.PokeQuadlet(space, kGevVersion, uint32_t(identity.gevMajor) << 16 | identity.gevMinor);
    // The default MAC gives 0x0000000A here and 0x4B580001 in the low register.
    model.PokeQuadlet(space, kGevMacHigh, uint32_t(identity.mac[0]) << 8 | identity.mac[1]);
    model.PokeQuadlet(space, kGevMacLow, QuadletOf(identity.mac + 2));
    model.PokeQuadlet(space, kGevCurrentIp, QuadletOf(identity.ip));
    model.PokeQuadlet(space, kGevCurrentSubnetMask, QuadletOf(identity.subnetMask));
    model.PokeQuadlet(space, kGevCurrentGateway, QuadletOf(identity.gateway));
    PokeTextField(model, kGevUserDefinedName, identity.userDefinedName, 16);
    PokeTextField(model, kGevFirstUrl, identity.firstUrl, 512);
    PokeTextField(model, kGevSecondUrl, identity.secondUrl, 512);
}

// Only address, gateway and mask are written, with the same big-endian byte order as the bootstrap
// registers; no MAC register is set.
void ApplyNativeNetworkRegisters(CameraModel& model, const NetworkIdentity& identity) {
    PokeCommand(model, kNonGevIpAddress, QuadletOf(identity.ip));
    PokeCommand(model, kNonGevGateway, QuadletOf(identity.gateway));
    PokeCommand(model, kNonGevSubnetMask, QuadletOf(identity.subnetMask));
}

}  // namespace kx2vcam

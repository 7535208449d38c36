// The camera description's unset values and its copy into the C interface's record.
#include "library/blocks/CameraInfo.h"

#include <cstring>

namespace Korvex2 {

namespace {

// The C record's config ROM is filled member by member below, so this check stops the build when a
// member is added to one record and not the other.
static_assert(sizeof(ConfigROM) == sizeof(kx2ConfigROM), "ConfigROM and its C record differ");
// CopyText caps the length by the source size and writes the NUL at that index in the destination,
// so both sizes must match for that write to stay inside the destination.
static_assert(CameraInfo::kTextSize == KX2_CAMERA_INFO_TEXT_SIZE, "text sizes differ");

// Copies a text of camera origin up to and including its NUL. A source without a NUL in the
// field is cut at the last byte, which then holds the terminator.
void CopyText(const char (&source)[CameraInfo::kTextSize],
              char (&destination)[KX2_CAMERA_INFO_TEXT_SIZE]) {
    // The cap of 511 keeps the NUL inside the field: a source with its first NUL at 5 copies 5
    // bytes and writes the NUL at index 5, and one with no NUL copies 511 bytes and writes it at
    // 511. Destination bytes after the NUL are not touched.
    size_t length = strnlen(source, CameraInfo::kTextSize - 1);
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

// Each of the twelve members is zeroed by name, with keyword and reserved cleared as whole arrays.
void ClearConfigRom(ConfigROM* rom) {
    rom->nodeVendorId = 0;
    rom->chipIdHi = 0;
    rom->chipIdLo = 0;
    rom->unitSpecId = 0;
    rom->unitSWVersion = 0;
    rom->unitSubSWVersion = 0;
    rom->vendorUniqueInfo0 = 0;
    rom->vendorUniqueInfo1 = 0;
    rom->vendorUniqueInfo2 = 0;
    rom->vendorUniqueInfo3 = 0;
    std::memset(rom->keyword, 0, sizeof(rom->keyword));
    std::memset(rom->reserved, 0, sizeof(rom->reserved));
}

}  // namespace

// Every member is set here except bayerTilePattern, which takes its value from its in-class
// initializer, so no member is left indeterminate.
CameraInfo::CameraInfo() {
    serialNumber = 0;
    interfaceType = InterfaceType::Unknown;
    isColorCamera = false;
    std::memset(modelName, 0, sizeof(modelName));
    std::memset(vendorName, 0, sizeof(vendorName));
    std::memset(sensorInfo, 0, sizeof(sensorInfo));
    std::memset(sensorResolution, 0, sizeof(sensorResolution));
    std::memset(spareText, 0, sizeof(spareText));
    std::memset(firmwareVersion, 0, sizeof(firmwareVersion));
    std::memset(firmwareBuildTime, 0, sizeof(firmwareBuildTime));
    maximumBusSpeed = BusSpeed::Unknown;
    iidcVersion = 0;
    ClearConfigRom(&configRom);
    gigEMajorVersion = 0;
    gigEMinorVersion = 0;
    std::memset(userDefinedName, 0, sizeof(userDefinedName));
    std::memset(xmlUrl1, 0, sizeof(xmlUrl1));
    std::memset(xmlUrl2, 0, sizeof(xmlUrl2));
    std::memset(macAddress, 0, sizeof(macAddress));
    std::memset(ipAddress, 0, sizeof(ipAddress));
    std::memset(subnetMask, 0, sizeof(subnetMask));
    std::memset(defaultGateway, 0, sizeof(defaultGateway));
    std::memset(reserved, 0, sizeof(reserved));
}

// A null destination returns without writing and without any sign to the caller. Both reserved
// blocks are skipped, so the caller's bytes stay there.
void CopyCameraInfoToC(const CameraInfo& source, kx2CameraInfo* destination) {
    if (destination == nullptr) return;
    destination->serialNumber = source.serialNumber;
    // The enumerator's number passes through unchanged, so the C side relies on the C++ enum's
    // values.
    destination->interfaceType = static_cast<uint32_t>(source.interfaceType);
    destination->isColorCamera = source.isColorCamera ? 1 : 0;

    CopyText(source.modelName, destination->modelName);
    CopyText(source.vendorName, destination->vendorName);
    CopyText(source.sensorInfo, destination->sensorInfo);
    CopyText(source.sensorResolution, destination->sensorResolution);
    CopyText(source.spareText, destination->spareText);
    CopyText(source.firmwareVersion, destination->firmwareVersion);
    CopyText(source.firmwareBuildTime, destination->firmwareBuildTime);

    destination->iidcVersion = source.iidcVersion;
    // The signed type carries a negative enumerator value through as a negative number.
    destination->maximumBusSpeed = static_cast<int32_t>(source.maximumBusSpeed);
    destination->bayerTilePattern = static_cast<uint32_t>(source.bayerTilePattern);

    const ConfigROM& rom = source.configRom;
    kx2ConfigROM& cRom = destination->configRom;
    cRom.nodeVendorId = rom.nodeVendorId;
    cRom.chipIdHi = rom.chipIdHi;
    cRom.chipIdLo = rom.chipIdLo;
    cRom.unitSpecId = rom.unitSpecId;
    cRom.unitSWVersion = rom.unitSWVersion;
    cRom.unitSubSWVersion = rom.unitSubSWVersion;
    cRom.vendorUniqueInfo0 = rom.vendorUniqueInfo0;
    cRom.vendorUniqueInfo1 = rom.vendorUniqueInfo1;
    cRom.vendorUniqueInfo2 = rom.vendorUniqueInfo2;
    cRom.vendorUniqueInfo3 = rom.vendorUniqueInfo3;
    // CopyText's parameter types accept the keyword only because ConfigROM::kTextSize equals
    // CameraInfo::kTextSize; changing either size stops this line from compiling.
    CopyText(rom.keyword, cRom.keyword);

    destination->gigEMajorVersion = source.gigEMajorVersion;
    destination->gigEMinorVersion = source.gigEMinorVersion;
    CopyText(source.userDefinedName, destination->userDefinedName);
    CopyText(source.xmlUrl1, destination->xmlUrl1);
    CopyText(source.xmlUrl2, destination->xmlUrl2);

    // The addresses are copied as raw bytes over the full destination field, not as text, so no
    // terminator is added.
    std::memcpy(destination->macAddress, source.macAddress, sizeof(destination->macAddress));
    std::memcpy(destination->ipAddress, source.ipAddress, sizeof(destination->ipAddress));
    std::memcpy(destination->subnetMask, source.subnetMask, sizeof(destination->subnetMask));
    std::memcpy(destination->defaultGateway, source.defaultGateway,
                sizeof(destination->defaultGateway));
}

}  // namespace Korvex2

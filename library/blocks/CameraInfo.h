// The library's description of one camera (identity, sensor, firmware, bus, configuration-ROM
// values and GigE identity) and its copy into the C interface's record. Filled by the
// camera-information block, completed and handed out by the camera objects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "library/blocks/kx2CameraInfo.h"
#include "library/foundation/BayerTilePattern.h"
#include "library/foundation/Types.h"

namespace Korvex2 {

// Values read from the camera's IEEE-1394 configuration ROM.
struct ConfigROM {
    static constexpr size_t kTextSize = 512;

    uint32_t nodeVendorId;
    uint32_t chipIdHi;
    uint32_t chipIdLo;
    uint32_t unitSpecId;
    uint32_t unitSWVersion;
    uint32_t unitSubSWVersion;
    uint32_t vendorUniqueInfo0;
    uint32_t vendorUniqueInfo1;
    uint32_t vendorUniqueInfo2;
    uint32_t vendorUniqueInfo3;
    char keyword[kTextSize];
    uint32_t reserved[16];
};

// Every text is NUL-terminated within its 512 bytes; the camera-information block keeps it so,
// and the copies rely on it only as far as their bounds.
struct CameraInfo {
    static constexpr size_t kTextSize = 512;

    // The unset values: serial number 0, interface Unknown, no colour, empty texts, speed -1,
    // everything else zero. The tile starts as None rather than undefined.
    CameraInfo();

    uint32_t serialNumber;
    InterfaceType interfaceType;
    bool isColorCamera;
    char modelName[kTextSize];
    char vendorName[kTextSize];
    char sensorInfo[kTextSize];
    char sensorResolution[kTextSize];
    char spareText[kTextSize];  // no operation fills it
    char firmwareVersion[kTextSize];
    char firmwareBuildTime[kTextSize];
    BusSpeed maximumBusSpeed;
    BayerTilePattern bayerTilePattern = BayerTilePattern::None;
    uint32_t iidcVersion;  // times 100 (104, 120, 130, 131, 132); 0 when not recognised
    ConfigROM configRom;
    uint32_t gigEMajorVersion;
    uint32_t gigEMinorVersion;
    char userDefinedName[kTextSize];
    char xmlUrl1[kTextSize];
    char xmlUrl2[kTextSize];
    uint8_t macAddress[6];      // first transmitted byte first
    uint8_t ipAddress[4];       // most significant byte first
    uint8_t subnetMask[4];      // same order
    uint8_t defaultGateway[4];  // same order
    uint32_t reserved[16];
};

// Copies a description into the C record. Texts are copied up to and including their NUL, and
// never beyond the field; the destination's bytes after the copied NUL and both reserved blocks
// are left as the caller had them.
void CopyCameraInfoToC(const CameraInfo& source, kx2CameraInfo* destination);

}  // namespace Korvex2

/* The camera description in the form the C interface hands to C callers: the fields of the
 * library's CameraInfo in the same order, with the colour flag as a 32-bit integer (0 or 1).
 * Plain C: the C interface's own header includes it. */
#ifndef KX2_CAMERA_INFO_H
#define KX2_CAMERA_INFO_H

#include <stdint.h>

#define KX2_CAMERA_INFO_TEXT_SIZE 512

/* Values read from the camera's IEEE-1394 configuration ROM. */
typedef struct kx2ConfigROM {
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
    char keyword[KX2_CAMERA_INFO_TEXT_SIZE];
    uint32_t reserved[16];
} kx2ConfigROM;

/* Every text is NUL-terminated within its 512 bytes. */
typedef struct kx2CameraInfo {
    uint32_t serialNumber;
    uint32_t interfaceType; /* 0 IEEE-1394, 1 USB, 2 GigE, 3 none */
    int32_t isColorCamera;  /* 0 or 1 */
    char modelName[KX2_CAMERA_INFO_TEXT_SIZE];
    char vendorName[KX2_CAMERA_INFO_TEXT_SIZE];
    char sensorInfo[KX2_CAMERA_INFO_TEXT_SIZE];
    char sensorResolution[KX2_CAMERA_INFO_TEXT_SIZE];
    char spareText[KX2_CAMERA_INFO_TEXT_SIZE];
    char firmwareVersion[KX2_CAMERA_INFO_TEXT_SIZE];
    char firmwareBuildTime[KX2_CAMERA_INFO_TEXT_SIZE];
    int32_t maximumBusSpeed;   /* the library's BusSpeed; -1 unknown */
    uint32_t bayerTilePattern; /* 0 none, 1 RGGB, 2 GRBG, 3 GBRG, 4 BGGR */
    uint32_t iidcVersion;      /* times 100; 0 when not recognised */
    kx2ConfigROM configRom;
    uint32_t gigEMajorVersion;
    uint32_t gigEMinorVersion;
    char userDefinedName[KX2_CAMERA_INFO_TEXT_SIZE];
    char xmlUrl1[KX2_CAMERA_INFO_TEXT_SIZE];
    char xmlUrl2[KX2_CAMERA_INFO_TEXT_SIZE];
    uint8_t macAddress[6];
    uint8_t ipAddress[4];
    uint8_t subnetMask[4];
    uint8_t defaultGateway[4];
    uint32_t reserved[16];
} kx2CameraInfo;

#endif /* KX2_CAMERA_INFO_H */

// Camera profiles of the virtual camera: for each of the maker's camera families, the model
// name and the register values such a camera carries (board and sensor boards, colour tile,
// video-mode inquiries, largest custom image, firmware), and the network identity of GigE cameras.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vcam/CameraModel.h"

namespace kx2vcam {

// Where the camera's registers lie in space 0xFFFF.
constexpr uint32_t kInitialRegisterSpace = 0xF0000000;
constexpr uint32_t kCommandRegisterBase = 0xF0F00000;
// FIRMWARE_VERSION, a command-register offset: major 31:24, minor 23:16, type 15:12, build 11:0.
constexpr uint32_t kFirmwareVersionRegister = 0x1F60;

struct CameraProfile {
    std::string family;  // the family the camera belongs to; "Unmatched" for a stranger
    std::string modelName;
    std::string vendorName;
    uint32_t mainBoardInfo;        // MAIN_BOARD_INFO
    uint32_t sensorBoardInfo;      // SENSOR_BOARD_INFO
    uint32_t bayerTileMapping;     // four letters, first in bits 31:24; 0 when the camera has none
    uint32_t videoModeInquiry[3];  // V_MODE_INQ of Formats 0, 1 and 2
    uint16_t format7Width;         // largest image of Format 7 mode 0
    uint16_t format7Height;
    uint32_t firmwareVersion;    // major 31:24, minor 23:16, type 15:12, build 11:0
    uint32_t firmwareBuildDate;  // seconds since 1970-01-01 UTC
};

// One profile per camera family (nineteen) and one camera whose model no family claims.
const std::vector<CameraProfile>& FamilyProfiles();
// The profile of a family by name, or null.
const CameraProfile* FindProfile(const std::string& family);

// Writes the profile's registers and identity into the camera. The configuration ROM is not
// touched: it is written separately, as on a real camera.
void ApplyProfile(CameraModel& model, const CameraProfile& profile);

// Network identity of a GigE camera.
struct NetworkIdentity {
    uint16_t gevMajor = 1;
    uint16_t gevMinor = 2;
    uint8_t mac[6] = {0x00, 0x0A, 0x4B, 0x58, 0x00, 0x01};
    uint8_t ip[4] = {127, 0, 0, 2};
    uint8_t subnetMask[4] = {255, 0, 0, 0};
    uint8_t gateway[4] = {127, 0, 0, 1};
    std::string userDefinedName;  // at most 16 bytes are kept
    std::string firstUrl;         // at most 512 bytes are kept
    std::string secondUrl;
};

// The GigE Vision bootstrap registers of a camera that answers GVCP. GVCP register addresses
// below the command registers lie at the same addresses of space 0xFFFF.
void ApplyBootstrapRegisters(CameraModel& model, const NetworkIdentity& identity);
// The address registers of a camera that speaks only the native protocol (command registers
// 0x1F30 address, 0x1F34 gateway, 0x1F38 mask).
void ApplyNativeNetworkRegisters(CameraModel& model, const NetworkIdentity& identity);

}  // namespace kx2vcam

// What one loader run knows: its options, the camera's hardware information and boot table,
// the image list and the link. Built by loadFirmware and handed to each step of the run.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "app/link/BootMonitorLink.h"
#include "app/loader/FirmwareImage.h"
#include "app/loader/MonitorOperations.h"

namespace kx2loader {

// Debug bits of -@.
constexpr uint32_t kDebugTimestamps = 1u << 1;
constexpr uint32_t kDebugReadErased = 1u << 2;
constexpr uint32_t kDebugRepairVerify = 1u << 3;
constexpr uint32_t kDebugNoZeroFill = 1u << 4;
constexpr uint32_t kDebugSkipErased = 1u << 5;

constexpr uint32_t kDefaultBootAddress0 = 0xFF004000;
constexpr uint32_t kDefaultBootAddress1 = 0xFF0F0000;

struct LoaderRun {
    const char* program = "";
    kx2link::LinkContext* link = nullptr;

    // Options.
    unsigned node = 64;
    const char* selector = nullptr;
    uint32_t monitorBase = kMonitorBase;
    uint32_t jumpAddress = 0;  // 0: none
    unsigned strictness = 0;
    uint32_t debugBits = 0;
    bool reboot = false;         // -B
    bool checkOnly = false;      // -Z
    bool noInfoCompare = false;  // -C
    bool progress = false;       // -P
    bool force = false;          // -F
    bool dropAfterMust = false;  // -X toggled
    bool verbose = false;        // -Q toggled, -Z sets
    bool infoGiven = false;      // -S
    bool eepromGiven = false;    // -E
    std::string eepromSpec;
    TweakRecord tweak;           // -T
    bool addressFilter = false;  // -A
    std::vector<uint32_t> addresses;
    bool patch = false;  // -p
    uint32_t patchOldSerial = 0, patchNewSerial = 0, patchOldWord1 = 0, patchNewWord1 = 0;
    bool patchLongForm = false;
    std::vector<std::string> packages;

    // Camera.
    uint32_t hardware[16];
    uint32_t bootAddress0 = kDefaultBootAddress0;
    uint32_t bootAddress1 = kDefaultBootAddress1;

    std::deque<FirmwareImage> images;

    LoaderRun() {
        for (uint32_t& w : hardware) w = 0xFFFFFFFF;
    }
    bool debug(uint32_t bit) const { return (debugBits & bit) != 0; }
};

}  // namespace kx2loader

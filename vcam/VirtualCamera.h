// Building blocks for starting virtual cameras in a few lines: a camera model with a standard
// configuration ROM, and a whole camera that can be updated (family profile, feature registers,
// boot monitor), as the kx2-vcam program serves it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vcam/BlockRegisters.h"
#include "vcam/BootMonitor.h"
#include "vcam/CameraModel.h"
#include "vcam/ConfigRom.h"

namespace kx2vcam {

// A camera model with a configuration ROM for this identity (other ROM fields as default).
std::shared_ptr<CameraModel> MakeVirtualCamera(
    uint32_t serialNumber, const std::string& modelName,
    const std::string& vendorName = kx2shared::kMakerName);
// The same with every ROM field given.
std::shared_ptr<CameraModel> MakeVirtualCamera(const ConfigRomContents& contents);

// What a whole camera is made of.
struct FullCameraOptions {
    uint32_t serialNumber = 0x00100000;
    std::string family = "Pressane";  // a family every reader accepts
    std::string modelName;            // empty: the family's model name
    std::string vendorName;           // empty: the family's vendor name
    bool gige = false;                // the reset word is also taken at 0x1F3C
    bool monitor = false;             // a boot monitor that answers the firmware loader
    int rejoinAfterMs = 20;           // the monitor's absence from the bus after a restart
    bool hasModelCode = false;        // the model code register (calibration address)
    uint32_t modelCode = 0;
    uint32_t maxRec = 9;  // largest block transfer = 2 << maxRec bytes
};

// A camera with its feature registers and, when asked for, its boot monitor. Destroying it waits
// for the monitor's pending bus leaves and rejoins.
struct FullCamera {
    ~FullCamera();
    std::shared_ptr<CameraModel> model;
    std::unique_ptr<BlockRegisters> blocks;
    std::shared_ptr<BootMonitor> monitor;  // null without a boot monitor
};

// Null with a message when the family is unknown.
std::unique_ptr<FullCamera> MakeFullCamera(const FullCameraOptions& options, std::string* error);

}  // namespace kx2vcam

// Building blocks for starting virtual cameras in a few lines: a camera model with a standard
// configuration ROM, and the options that the kx2-vcam program turns into bus faces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vcam/CameraModel.h"
#include "vcam/ConfigRom.h"

namespace kx2vcam {

// A camera model with a configuration ROM for this identity (other ROM fields as default).
std::shared_ptr<CameraModel> MakeVirtualCamera(
    uint32_t serialNumber, const std::string& modelName,
    const std::string& vendorName = kx2shared::kMakerName);
// The same with every ROM field given.
std::shared_ptr<CameraModel> MakeVirtualCamera(const ConfigRomContents& contents);

}  // namespace kx2vcam

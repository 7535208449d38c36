// Values the camera and the host must agree on: the maker's identity, model codes and the boot
// monitor's words. The only library header the virtual camera includes.
#pragma once

#include <cstdint>

namespace kx2shared {

// The maker's 24-bit IEEE vendor id (configuration ROM, PHY vendor table).
constexpr uint32_t kMakerVendorId = 0x0A4B58;
// The maker's name as cameras report it.
constexpr const char* kMakerName = "Norvalis";

}  // namespace kx2shared

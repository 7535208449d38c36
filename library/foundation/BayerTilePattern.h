// The colour-filter tile of a Bayer sensor: which colours the first two pixels of the first row
// and of the second row see. Shared by camera information, images and image processing.
#pragma once

#include <cstdint>

namespace Korvex2 {

enum class BayerTilePattern : uint32_t { None = 0, RGGB = 1, GRBG = 2, GBRG = 3, BGGR = 4 };

}  // namespace Korvex2

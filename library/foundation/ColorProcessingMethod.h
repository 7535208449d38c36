// The demosaicing algorithm image processing applies to an image's Bayer data; kept per image.
#pragma once

#include <cstdint>

namespace Korvex2 {

enum class ColorProcessingMethod : uint32_t {
    Default = 0,                  // the process-wide default (BlockReplicate)
    NoDemosaic = 1,               // Bayer samples treated as grey
    BlockReplicate = 2,           // 2 x 2 cell replication
    EdgeAwareGreen = 3,           // green from the neighbour pair with the smaller difference
    GradientCorrectedLinear = 4,  // 5 x 5 gradient-corrected linear interpolation
    VariableGradients = 5,        // variable-number-of-gradients interpolation
    IppDemosaic = 6,              // the image primitives' own colour-filter-array conversion
};

}  // namespace Korvex2

// Plain per-pixel reference of the demosaicing methods, written straight from their definitions
// (one sample lookup per term, no templates, no row pointers), against which the library's
// kernels are compared byte for byte.
#pragma once

#include <cstdint>
#include <vector>

namespace Korvex2 {
namespace reference {

enum class Method { Block, EdgeAware, GradientLinear, VariableGradients };

// Fills dst (rows x cols pixels of pixelBytes, fourth byte untouched) and returns the kernel's
// result (0, or 1 when the kernel refuses and writes nothing).
int Demosaic(Method method, const std::vector<uint8_t>& src, int bytesPerSample, int rows, int cols,
             std::vector<uint8_t>& dst, int pixelBytes, int tile);

}  // namespace reference
}  // namespace Korvex2

// Moving bytes between three-byte interleaved pixels and three separate planes, the step at the
// heart of most plain conversions: SSSE3 byte shuffles where the processor has them (chosen
// once), a plain loop otherwise.
#pragma once

#include <cstdint>

namespace Korvex2 {
namespace shuffle {

// dst[3i] = a[i], dst[3i + 1] = b[i], dst[3i + 2] = c[i] for i < n.
void Interleave3(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* dst, int n);
// a[i] = src[3i], b[i] = src[3i + 1], c[i] = src[3i + 2] for i < n.
void Deinterleave3(const uint8_t* src, uint8_t* a, uint8_t* b, uint8_t* c, int n);
// even[i] = src[2i], odd[i] = src[2i + 1] for i < n.
void SplitPairs(const uint8_t* src, uint8_t* even, uint8_t* odd, int n);
// The first and third byte of n three-byte pixels exchanged (src and dst may be the same).
void SwapOuter3(const uint8_t* src, uint8_t* dst, int n);

// dst[4i] = a[i], dst[4i + 1] = b[i], dst[4i + 2] = c[i]; the fourth bytes stay as they are.
void Store3Of4(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* dst, int n);
// dst[4i] = a[i], dst[4i + 1] = b[i], dst[4i + 2] = c[i], dst[4i + 3] = fourth.
void Pack4(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t fourth, uint8_t* dst,
           int n);
// The fourth byte of n four-byte pixels set to value.
void SetFourth(uint8_t value, uint8_t* dst, int n);

}  // namespace shuffle
}  // namespace Korvex2

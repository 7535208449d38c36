// Byte order of the GigE wire formats: GVCP and the native header are big-endian, native payload
// quadlets little-endian. The packet files read and write through these alone.
#pragma once

#include <cstdint>

namespace Korvex2 {
namespace GigEByteOrder {

inline void StoreBe16(uint8_t* out, uint16_t value) {
    out[0] = uint8_t(value >> 8);
    out[1] = uint8_t(value);
}
inline void StoreBe32(uint8_t* out, uint32_t value) {
    out[0] = uint8_t(value >> 24);
    out[1] = uint8_t(value >> 16);
    out[2] = uint8_t(value >> 8);
    out[3] = uint8_t(value);
}
inline void StoreLe32(uint8_t* out, uint32_t value) {
    out[0] = uint8_t(value);
    out[1] = uint8_t(value >> 8);
    out[2] = uint8_t(value >> 16);
    out[3] = uint8_t(value >> 24);
}
inline uint16_t LoadBe16(const uint8_t* in) { return uint16_t(in[0] << 8 | in[1]); }
inline uint32_t LoadBe32(const uint8_t* in) {
    return uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3];
}
inline uint32_t LoadLe32(const uint8_t* in) {
    return uint32_t(in[3]) << 24 | uint32_t(in[2]) << 16 | uint32_t(in[1]) << 8 | in[0];
}

}  // namespace GigEByteOrder
}  // namespace Korvex2

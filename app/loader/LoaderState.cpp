// Process-wide loader state, byte-order helpers and the loader's pauses.
#include "app/loader/LoaderState.h"

#include <strings.h>

#include <chrono>
#include <thread>

namespace kx2loader {

uint32_t targetArch = kArchNone;
bool bigEndianTarget = false;
uint32_t flashChipId = 0;
uint32_t flashBaseSetting = 0;

uint32_t toDeviceEndian32(uint32_t v) {
    if (!bigEndianTarget) return v;
    // Reverses the bytes only for a big-endian target, e.g. 0x11223344 becomes 0x44332211.
    // Applying it twice returns the input.
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

uint16_t toDeviceEndian16(uint16_t v) {
    if (!bigEndianTarget) return v;
    return uint16_t((v >> 8) | (v << 8));
}

uint32_t archFromName(const char* name) {
    if (strcasecmp(name, "arm") == 0 || strcasecmp(name, "thumb") == 0) return kArchArm;
    if (strcasecmp(name, "c6x") == 0) return kArchC6x;
    if (strcasecmp(name, "mb") == 0 || strcasecmp(name, "microblaze") == 0) {
        return kArchMicroblaze;
    }
    if (strcasecmp(name, "cm1") == 0) return kArchCm1;
    return kArchNone;
}

// Fixed little-endian order whatever the host's byte order.
uint32_t load32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t load16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
void store16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

LoaderTimings& loaderTimings() {
    // A single function-local instance created on first use. Any change to it, as tests make,
    // affects every later call.
    static LoaderTimings timings;
    return timings;
}

void pauseMs(unsigned ms) {
    // A zero pause returns without sleeping.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace kx2loader

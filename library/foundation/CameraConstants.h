// Values the camera and the host must agree on: the maker's identity, model codes and the boot
// monitor's words. The only library header the virtual camera includes.
#pragma once

#include <cstdint>

namespace kx2shared {

// The maker's 24-bit IEEE vendor id (configuration ROM, PHY vendor table).
constexpr uint32_t kMakerVendorId = 0x0A4B58;
// The maker's name as cameras report it.
constexpr const char* kMakerName = "Norvalis";
// The maker's company name as its serial-port cameras answer "dvn" (19 characters); a device
// giving any other answer is not one of the maker's cameras.
constexpr const char* kMakerCompanyName = "Norvalis Imaging AG";
// The maker's two USB vendor ids: the USB device paths of its cameras carry "vid_" and one of
// them as four lower-case hex digits.
constexpr uint16_t kMakerUsbVendorIds[2] = {0xF3A1, 0xF3A2};

// ---- Boot monitor (shared by the firmware loader and the virtual camera's monitor) ----

// State word values of the boot monitor. Any other state whose upper 16 bits equal those of the
// armed word is a busy state; writing the armed word to the state word arms the monitor.
constexpr uint32_t kMonitorIdleWord = 0x1D1E0001;
constexpr uint32_t kMonitorArmedWord = 0xA5ED0001;
constexpr uint32_t kMonitorBusyWord = 0xA5ED0002;
// The monitor interface version word every supported monitor reports.
constexpr uint32_t kMonitorInterfaceVersion = 0x800002;
// The monitor's answer line to "X\n" on its serial text protocol (eleven characters).
constexpr const char* kMonitorAckLine = "KX2MON-SYNC";
// Written to memory word 0xFFFF8000 (space 0xD001) to reset a camera whose monitor has no flags
// word.
constexpr uint16_t kMonitorResetValue = 0xD1A5;

// The old boot code that the boot-zero patch replaces, as it lies at flash offsets 128 to 1155,
// and the patch program run from monitor RAM at 0x10000 (a 64-byte little-endian image header
// followed by its code). Both are generated from fixed patterns so that the two sides agree.
constexpr uint32_t kBootZeroReferenceOffset = 128;
constexpr uint32_t kBootZeroReferenceSize = 1028;
constexpr uint32_t kBootZeroPatchLoadAddress = 0x10000;
constexpr uint32_t kBootZeroPatchSize = 3052;
constexpr uint32_t kBootZeroPatchCodeLength = 2988;

struct BootZeroReference {
    uint8_t bytes[kBootZeroReferenceSize];
};
struct BootZeroPatchProgram {
    uint8_t bytes[kBootZeroPatchSize];
};

constexpr BootZeroReference MakeBootZeroReference() {
    BootZeroReference r{};
    for (uint32_t i = 0; i < kBootZeroReferenceSize; ++i) {
        r.bytes[i] = uint8_t((i * 131u + 7u) ^ (i >> 3));
    }
    return r;
}

constexpr BootZeroPatchProgram MakeBootZeroPatchProgram() {
    BootZeroPatchProgram p{};
    for (uint32_t i = 0; i < 64; ++i) p.bytes[i] = 0xFF;
    for (uint32_t i = 0; i < kBootZeroPatchCodeLength; ++i) {
        p.bytes[64 + i] = uint8_t((i * 29u + 0x5Bu) ^ (i >> 5));
    }
    uint16_t crc = 0xFFFF;  // CRC-16 (polynomial 0x1021, initial 0xFFFF) over the code
    for (uint32_t i = 0; i < kBootZeroPatchCodeLength; ++i) {
        crc = uint16_t(crc ^ (uint16_t(p.bytes[64 + i]) << 8));
        for (int b = 0; b < 8; ++b) {
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
        }
    }
    auto put32 = [&p](uint32_t off, uint32_t v) {
        for (uint32_t k = 0; k < 4; ++k) p.bytes[off + k] = uint8_t(v >> (8 * k));
    };
    auto put16 = [&p](uint32_t off, uint16_t v) {
        p.bytes[off] = uint8_t(v);
        p.bytes[off + 1] = uint8_t(v >> 8);
    };
    put32(0, 0x059FF00C);
    put16(4, crc);
    put16(6, uint16_t(~crc));
    put16(8, 64);
    put32(12, kBootZeroPatchCodeLength);
    put32(16, 0x2000);
    put32(20, kBootZeroPatchLoadAddress + 64);
    put32(32, 0x3C000000);  // time stamp
    put32(36, 0xFFFFFFFF);  // version
    p.bytes[40] = 'C';
    p.bytes[41] = 'O';
    p.bytes[42] = 'D';
    p.bytes[43] = 'E';
    return p;
}

}  // namespace kx2shared

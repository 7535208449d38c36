// The 64-byte header that begins every block of firmware in flash: its layout, the CRC that
// guards the block, the byte-order swap for big-endian targets and the header checks.
#pragma once

#include <cstdint>

namespace kx2loader {

constexpr uint32_t kHeaderSize = 64;
// Field offsets; multi-byte fields are in the target's byte order.
constexpr uint32_t kHdrFirstWord = 0;
constexpr uint32_t kHdrCrc = 4;
constexpr uint32_t kHdrCrcComplement = 6;
constexpr uint32_t kHdrHeaderLength = 8;
constexpr uint32_t kHdrUnused10 = 10;
constexpr uint32_t kHdrCheckLength = 12;
constexpr uint32_t kHdrTotalLength = 16;
constexpr uint32_t kHdrEntryPoint = 20;
constexpr uint32_t kHdrTimestamp = 32;
constexpr uint32_t kHdrVersion = 36;
constexpr uint32_t kHdrType = 40;  // four characters, never swapped
constexpr uint32_t kHdrGroup = 44;
constexpr uint32_t kHdrSubGroup = 48;

constexpr uint32_t kGeneratedFirstWord = 0x059FF00C;
constexpr uint32_t kMaxTotalLength = 0x100000;
constexpr uint32_t kNoValue = 0xFFFFFFFF;

struct FirmwareHeader {
    uint8_t bytes[kHeaderSize];

    // Fields in host order (converted from the target's order).
    uint32_t field32(uint32_t offset) const;
    uint16_t field16(uint32_t offset) const;
    // Stores a host-order value in the target's order.
    void setField32(uint32_t offset, uint32_t value);
    void setField16(uint32_t offset, uint16_t value);

    uint32_t firstWord() const { return field32(kHdrFirstWord); }
    uint16_t crc() const { return field16(kHdrCrc); }
    uint16_t crcComplement() const { return field16(kHdrCrcComplement); }
    uint16_t headerLength() const { return field16(kHdrHeaderLength); }
    uint32_t checkLength() const { return field32(kHdrCheckLength); }
    uint32_t totalLength() const { return field32(kHdrTotalLength); }
    uint32_t entryPoint() const { return field32(kHdrEntryPoint); }
    uint32_t timestamp() const { return field32(kHdrTimestamp); }
    uint32_t version() const { return field32(kHdrVersion); }
};

// CRC-16/CCITT-FALSE: polynomial 0x1021, MSB first, initial 0xFFFF, no final inversion.
uint16_t crc16(const uint8_t* bytes, uint32_t length, uint16_t crc = 0xFFFF);

// Converts a header between host and target order (a no-op on a little-endian target).
void swapImageHeader(FirmwareHeader* header);

// Null when the header of a block at `address` is valid, else the reason.
const char* checkImageHeader(const FirmwareHeader& header, uint32_t address);

}  // namespace kx2loader

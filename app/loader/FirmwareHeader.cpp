// Firmware header wire format, its CRC and its checks.
#include "app/loader/FirmwareHeader.h"

#include <cstdio>
#include <initializer_list>

#include "app/loader/LoaderState.h"

namespace kx2loader {

uint32_t FirmwareHeader::field32(uint32_t offset) const {
    // This reads the stored bytes at `offset` and passes them through toDeviceEndian32; the
    // setters below pass values through the same conversion when storing.
    return toDeviceEndian32(load32(bytes + offset));
}
uint16_t FirmwareHeader::field16(uint32_t offset) const {
    return toDeviceEndian16(load16(bytes + offset));
}
void FirmwareHeader::setField32(uint32_t offset, uint32_t value) {
    store32(bytes + offset, toDeviceEndian32(value));
}
void FirmwareHeader::setField16(uint32_t offset, uint16_t value) {
    store16(bytes + offset, toDeviceEndian16(value));
}

// This is the bitwise form of the polynomial 0x1021 CRC, fed most significant bit first. Passing
// the previous result as `crc` continues a checksum over several pieces.
uint16_t crc16(const uint8_t* bytes, uint32_t length, uint16_t crc) {
    for (uint32_t i = 0; i < length; ++i) {
        crc = uint16_t(crc ^ (uint16_t(bytes[i]) << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
        }
    }
    return crc;
}

void swapImageHeader(FirmwareHeader* header) {
    // On a big-endian target, the 32-bit fields are byte-reversed and the 16-bit fields have their
    // two bytes swapped.
    if (!bigEndianTarget) return;
    for (uint32_t offset : {kHdrFirstWord, kHdrCheckLength, kHdrTotalLength, kHdrEntryPoint,
                            kHdrTimestamp, kHdrVersion, kHdrGroup, kHdrSubGroup}) {
        uint8_t* p = header->bytes + offset;
        uint8_t a = p[0], b = p[1];
        p[0] = p[3];
        p[1] = p[2];
        p[2] = b;
        p[3] = a;
    }
    for (uint32_t offset : {kHdrCrc, kHdrCrcComplement, kHdrHeaderLength}) {
        uint8_t* p = header->bytes + offset;
        uint8_t a = p[0];
        p[0] = p[1];
        p[1] = a;
    }
}

const char* checkImageHeader(const FirmwareHeader& header, uint32_t address) {
    if (header.firstWord() == 0xFFFFFFFF) {
        bool allErased = true;
        // "Missing" requires all 32 leading bytes to be 0xFF. An all-ones first word with other
        // data goes on to the CRC check.
        for (uint32_t i = 0; i < 32; ++i) allErased = allErased && header.bytes[i] == 0xFF;
        if (allErased) return "missing block";
    }
    // The stored CRC must be the bitwise complement of its complement field.
    if (header.crc() != uint16_t(~header.crcComplement())) return "magic mismatch";
    uint32_t headerLength = header.headerLength();
    if (headerLength < 32 || headerLength > 1024) {
        std::fprintf(stderr, "header length=%u (%u)\n", headerLength,
                     unsigned(load16(header.bytes + kHdrHeaderLength)));
        return "bad header length";
    }
    uint32_t total = header.totalLength();
    if (total < headerLength || total > kMaxTotalLength) return "bad total length";
    // The checked span must fit in the bytes after the header.
    if (total - headerLength < header.checkLength()) return "bad check length";
    uint32_t entry = header.entryPoint();
    // An entry point of zero is accepted without a range check.
    if (entry == 0) return nullptr;
    // The sums are 64-bit so they cannot wrap. For example, address 0x1000, header length 64 and
    // total length 0x400 allow entry points 0x1040 through 0x1400 inclusive.
    uint64_t low = uint64_t(address) + headerLength;
    uint64_t high = uint64_t(address) + total;
    if (entry < low || entry > high) return "bad entry point";
    return nullptr;
}

}  // namespace kx2loader

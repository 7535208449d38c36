// Encoding, decoding and CRC of the boot monitor's serial line protocol.
#include "app/link/MonitorWire.h"

#include <array>
#include <cctype>
#include <cstdio>

namespace kx2link {

namespace {

// Each entry is the CRC register after shifting one leading byte through eight steps of polynomial
// 0x1021. MonitorCrc builds the table once and keeps it in a function-local static.
std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t crc = uint16_t(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
        }
        table[i] = crc;
    }
    return table;
}

void AppendHex(std::string* line, uint32_t value) {
    char text[12];
    // Hex is lowercase with no leading zeros and a space in front. The 12-byte buffer fits the
    // space, eight digits and the terminator.
    std::snprintf(text, sizeof text, " %x", value);
    line->append(text);
}

}  // namespace

uint16_t MonitorCrc(uint16_t seed, const uint32_t* numbers, size_t count) {
    static const std::array<uint16_t, 256> table = MakeCrcTable();
    uint16_t crc = seed;
    for (size_t i = 0; i < count; ++i) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            uint8_t byte = uint8_t(numbers[i] >> shift);
            // This table step matches feeding the byte bit by bit with the same polynomial, most
            // significant bit first.
            crc = uint16_t((crc << 8) ^ table[uint8_t((crc >> 8) ^ byte)]);
        }
    }
    return crc;
}

std::string EncodeReadCommand(uint16_t space, uint32_t address, uint32_t length) {
    const uint32_t fields[3] = {space, address, length};
    std::string line = "R";
    for (uint32_t f : fields) AppendHex(&line, f);
    AppendHex(&line, MonitorCrc(kReadCrcSeed, fields, 3));
    line += '\n';
    return line;
}

bool EncodeWriteCommand(uint16_t space, uint32_t address, uint32_t length, const uint32_t* words,
                        std::string* line) {
    std::vector<uint32_t> fields = {space, address, length};
    // Only length/4 words are sent; any trailing bytes of a length that is not a multiple of 4 are
    // ignored.
    fields.insert(fields.end(), words, words + length / 4);
    std::string text = "W";
    for (uint32_t f : fields) AppendHex(&text, f);
    AppendHex(&text, MonitorCrc(kWriteCrcSeed, fields.data(), fields.size()));
    text += '\n';
    // The whole line is built before its size is checked. On failure `*line` is left untouched.
    if (text.size() > kMonitorMaxCommandLine) return false;
    *line = std::move(text);
    return true;
}

bool ParseMonitorReply(const char* line, size_t maxNumbers, MonitorReply* reply) {
    reply->letter = 0;
    reply->numbers.clear();
    const char* p = line;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
    // A blank line succeeds with letter 0 and no numbers, so callers reject it by letter.
    if (*p == '\0') return true;
    // The letter is whatever non-space character comes first. Text joined directly to it, as in
    // "R5", is parsed as the first number.
    reply->letter = *p++;
    while (true) {
        while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (*p == '\0') return true;
        uint64_t value = 0;
        int digits = 0;
        for (; *p != '\0' && !std::isspace(static_cast<unsigned char>(*p)); ++p) {
            int d = std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0'
                    : (*p >= 'a' && *p <= 'f')                   ? *p - 'a' + 10
                    : (*p >= 'A' && *p <= 'F')                   ? *p - 'A' + 10
                                                                 : -1;
            // At most eight hex digits are allowed, so the value always fits 32 bits.
            if (d < 0 || ++digits > 8) return false;
            value = value << 4 | uint64_t(d);
        }
        if (reply->numbers.size() >= maxNumbers) return false;
        reply->numbers.push_back(uint32_t(value));
    }
}

}  // namespace kx2link

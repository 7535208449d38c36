// Builders of the -D, -M and -S images.
#include "app/loader/ImageBuilders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "app/loader/FlashGeometry.h"
#include "app/loader/LoaderReporting.h"
#include "app/loader/LoaderState.h"

namespace kx2loader {

namespace {

struct FileCloser {
    // Closes only streams opened through File; standard input is never wrapped in one, so it stays
    // open.
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Header total lengths are rounded up to a multiple of this.
constexpr uint32_t kTotalLengthUnit = 8192;

// For example, roundUp(5, 4) is 8 and roundUp(8192, 8192) stays 8192.
uint32_t roundUp(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit * unit; }

// Reads a number in `radix` followed by `end`; moves the cursor past both.
bool numberThen(const char** p, int radix, char end, uint32_t* value) {
    // A leading digit is required because strtoull would otherwise accept leading space or a sign.
    // Example: "FF000000:app" with radix 16 and ':' gives 0xFF000000 and leaves the cursor at
    // "app". A value above 32 bits or any other terminator fails without moving the cursor.
    const char* s = *p;
    bool ok = radix == 16 ? std::isxdigit(static_cast<unsigned char>(*s)) != 0
                          : std::isdigit(static_cast<unsigned char>(*s)) != 0;
    if (!ok) return false;
    char* stop = nullptr;
    unsigned long long v = std::strtoull(s, &stop, radix);
    if (v > 0xFFFFFFFFull || *stop != end) return false;
    *value = uint32_t(v);
    *p = stop + 1;
    return true;
}

// An option is a letter followed by '=', as in "V=" or "O=".
bool optionLetter(const char* p) {
    return std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == '=';
}

// Size of the first buffer; it doubles from here up to the limit.
constexpr size_t kFirstReadSize = 64000;
// A data image's hexadecimal text takes two digits per byte, with room for white space and
// comments between them.
constexpr size_t kHexTextPerByte = 8;

void grow(std::vector<uint8_t>* buffer, size_t size) {
    try {
        buffer->resize(size);
    } catch (const std::bad_alloc&) {
        fwFatal("realloc(%u) failed\n", unsigned(size));
    }
}

// The whole file of an -M or -S image; null or the reason. A read error is fatal.
const char* readImageFile(FILE* file, const char* name, size_t limit, std::vector<uint8_t>* data) {
    // kFailed is reported through fwFatal; only kTooLarge becomes a returned reason.
    switch (readWholeFile(file, 0, limit, data)) {
        case FileRead::kRead:
            return nullptr;
        case FileRead::kFailed:
            fwFatal("internal error loading \"%s\"\n", name);
        case FileRead::kTooLarge:
            break;
    }
    return "file too large";
}

}  // namespace

FileRead readWholeFile(FILE* file, uint32_t room, size_t limit, std::vector<uint8_t>* contents) {
    std::vector<uint8_t>& buffer = *contents;
    // One byte past the limit tells a file that is too large from one that just fits.
    const size_t most = size_t(room) + limit + 1;
    size_t size = room;
    grow(&buffer, std::min(size_t(room) + kFirstReadSize, most));
    // Reads until a short read. Example with limit 100 and no room: most is 101, so a 100-byte
    // file leaves the buffer one byte short and is accepted, while a 101-byte file fills it and
    // gives kTooLarge.
    for (;;) {
        size += std::fread(buffer.data() + size, 1, buffer.size() - size, file);
        if (size < buffer.size()) break;
        if (buffer.size() >= most) return FileRead::kTooLarge;
        grow(&buffer, std::min(buffer.size() * 2, most));
    }
    // A short read means either end of file or an error, and ferror tells the two apart.
    if (std::ferror(file)) return FileRead::kFailed;
    buffer.resize(size);  // callers add the 4 zero bytes their images need after the data
    return FileRead::kRead;
}

// The header is taken from the file's own first bytes rather than built, so a file shorter than a
// header is bad data.
RawImage buildRawImage(const char* spec, FirmwareImage* image) {
    const char* p = spec;
    uint32_t address = 0;
    if (!numberThen(&p, 16, ':', &address)) return RawImage::kBadAddress;
    // A stream is owned only when a file is opened; "-" reads standard input instead.
    File owned;
    FILE* f = stdin;
    if (std::strcmp(p, "-") != 0) {
        owned.reset(std::fopen(p, "rb"));
        if (!owned) return RawImage::kBadData;
        f = owned.get();
    }
    std::vector<uint8_t> data;
    switch (readWholeFile(f, 0, largestFlashChipSize(), &data)) {
        case FileRead::kRead:
            break;
        case FileRead::kFailed:
            return RawImage::kBadData;
        case FileRead::kTooLarge:
            return RawImage::kTooLarge;
    }
    if (data.size() < kHeaderSize) return RawImage::kBadData;
    image->address = address;
    image->length = uint32_t(data.size());
    data.resize(data.size() + 4, 0);
    image->data = std::move(data);
    image->state = kStateNew;
    std::memcpy(image->header.bytes, image->data.data(), kHeaderSize);
    return RawImage::kBuilt;
}

// The spec takes options V= (hex version), T= (decimal timestamp) and G= (hex group with optional
// .subgroup), then a hex address, DATA or TEXT, and the file name. Example:
// "V=2:G=3.1:FF020000:TEXT:app.bin".
const char* buildFileImage(const char* spec, FirmwareImage* image) {
    const char* p = spec;
    uint32_t version = 0, timestamp = 0, group = kNoValue, subGroup = kNoValue;
    bool timestampGiven = false;
    while (optionLetter(p)) {
        char letter = p[0];
        p += 2;
        if (letter == 'V') {
            if (!numberThen(&p, 16, ':', &version)) return "bad version";
        } else if (letter == 'T') {
            if (!numberThen(&p, 10, ':', &timestamp)) return "bad timestamp";
            timestampGiven = true;
        } else if (letter == 'G') {
            // The group is parsed with strtoul so that it may end in either '.' or ':'.
            if (!std::isxdigit(static_cast<unsigned char>(*p))) return "bad group";
            char* stop = nullptr;
            group = uint32_t(std::strtoul(p, &stop, 16));
            p = stop;
            if (*p == '.') {
                ++p;
                if (!numberThen(&p, 16, ':', &subGroup)) return "bad group";
            } else if (*p == ':') {
                ++p;
            } else {
                return "bad group";
            }
        } else {
            return "unknown option";
        }
    }
    uint32_t address = 0;
    if (!numberThen(&p, 16, ':', &address)) return "bad address";
    char type[5] = {0};
    if (std::strncmp(p, "DATA:", 5) == 0 || std::strncmp(p, "TEXT:", 5) == 0) {
        std::memcpy(type, p, 4);
        p += 5;
    } else {
        return "bad type";
    }
    File file(std::fopen(p, "r"));
    if (!file) return "bad filename";
    std::vector<uint8_t> raw;
    // DATA files may hold up to eight text bytes per image byte, as set by kHexTextPerByte.
    const size_t limit = size_t(largestFlashChipSize()) * (type[0] == 'D' ? kHexTextPerByte : 1);
    if (const char* reason = readImageFile(file.get(), p, limit, &raw)) return reason;
    if (!timestampGiven) {
        struct stat st;
        // Without T=, the file's modification time is used, or kNoValue when fstat fails.
        timestamp = fstat(fileno(file.get()), &st) == 0 ? uint32_t(st.st_mtime) : kNoValue;
    }
    std::vector<uint8_t> content;
    if (std::strcmp(type, "TEXT") == 0) {
        content = raw;
    } else {
        // In DATA text, white space is skipped and '#' comments out the rest of the line. Every
        // other byte must begin a pair of hex digits: "0a 1B # x" gives 0x0A and 0x1B, while a
        // lone digit before a space or the end fails.
        for (size_t i = 0; i < raw.size();) {
            char c = char(raw[i]);
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
            } else if (c == '#') {
                while (i < raw.size() && raw[i] != '\n') ++i;
            } else {
                if (i + 1 >= raw.size() || !std::isxdigit(raw[i]) || !std::isxdigit(raw[i + 1])) {
                    return "bad hex input";
                }
                char pair[3] = {char(raw[i]), char(raw[i + 1]), 0};
                content.push_back(uint8_t(std::strtoul(pair, nullptr, 16)));
                i += 2;
            }
        }
    }
    const uint32_t contentLength = uint32_t(content.size());
    // Four zero bytes let the swap below read a whole last group: 5 bytes give padded 8 and a
    // 9-byte buffer, and the reads stop at index 7.
    content.resize(content.size() + 4, 0);
    const uint32_t padded = roundUp(contentLength, 4);
    image->data.assign(kHeaderSize + size_t(padded) + 4, 0);
    for (uint32_t g = 0; g < padded; g += 4) {
        // Each 4-byte group is stored reversed after the header, so 01 02 03 04 becomes 04 03 02
        // 01.
        for (uint32_t k = 0; k < 4; ++k) image->data[kHeaderSize + g + k] = content[g + 3 - k];
    }
    FirmwareHeader& h = image->header;
    // Header fields not set below stay 0xFF.
    std::memset(h.bytes, 0xFF, kHeaderSize);
    h.setField32(kHdrFirstWord, kGeneratedFirstWord);
    h.setField16(kHdrHeaderLength, 64);
    h.setField32(kHdrCheckLength, contentLength);
    // Header plus content is rounded up to 8192, so 9000 bytes give 16384; the erase covers this
    // length, not just the data.
    h.setField32(kHdrTotalLength, roundUp(kHeaderSize + contentLength, kTotalLengthUnit));
    h.setField32(kHdrEntryPoint, 0);
    h.setField32(kHdrTimestamp, timestamp);
    h.setField32(kHdrVersion, version);
    std::memcpy(h.bytes + kHdrType, type, 4);
    h.setField32(kHdrGroup, group);
    h.setField32(kHdrSubGroup, subGroup);
    // The CRC covers the swapped content but not the padding after it.
    uint16_t crc = crc16(image->data.data() + kHeaderSize, contentLength);
    h.setField16(kHdrCrc, crc);
    h.setField16(kHdrCrcComplement, uint16_t(~crc));
    // The finished header becomes the first bytes of the data that gets written.
    std::memcpy(image->data.data(), h.bytes, kHeaderSize);
    image->address = address;
    image->length = kHeaderSize + padded;
    image->state = kStateNew;
    return nullptr;
}

// The spec takes an optional O=offset (hex, at most 0xFFFC0), then a hex address and a decimal
// serial. Next come one to three hex hardware words joined by '.', then either an empty field or
// two hex boot words joined by '.', and finally the file name.
const char* buildInfoImage(const char* spec, FirmwareImage* image, uint32_t* hw) {
    const char* p = spec;
    uint32_t offset = 0;
    bool offsetGiven = false;
    while (optionLetter(p)) {
        if (p[0] != 'O') return "unknown option";
        p += 2;
        if (!numberThen(&p, 16, ':', &offset) || offset > 0xFFFC0) return "bad info offset";
        offsetGiven = true;
    }
    uint32_t address = 0, serial = 0;
    if (!numberThen(&p, 16, ':', &address)) return "bad address";
    if (!numberThen(&p, 10, ':', &serial)) return "bad serial number";
    uint32_t words[3] = {kNoValue, kNoValue, kNoValue};
    static const char* const kHwReasons[3] = {"bad hwinfo", "bad hwinfo[1]", "bad hwinfo[2]"};
    // Words 0 and 1 may end in '.', which continues the list, and the word ending in ':' closes
    // it. "A.B:" gives words[0] = 0xA and words[1] = 0xB, and leaves words[2] at kNoValue.
    for (int k = 0; k < 3; ++k) {
        const char* s = p;
        if (k < 2 && numberThen(&s, 16, '.', &words[k])) {
            p = s;
            continue;
        }
        if (!numberThen(&p, 16, ':', &words[k])) return kHwReasons[k];
        break;
    }
    uint32_t boot[2] = {kNoValue, kNoValue};
    // An empty field leaves both boot words at kNoValue.
    if (*p == ':') {
        ++p;
    } else {
        if (!numberThen(&p, 16, '.', &boot[0])) return "bad bootjump[0]";
        if (!numberThen(&p, 16, ':', &boot[1])) return "bad bootjump[1]";
    }
    File file(std::fopen(p, "rb"));
    if (!file) return "bad filename";
    std::vector<uint8_t> data;
    if (const char* reason = readImageFile(file.get(), p, largestFlashChipSize(), &data)) {
        return reason;
    }
    if (!offsetGiven) {
        if (targetArch == kArchArm) {
            offset = 64;
        } else if (targetArch == kArchMicroblaze) {
            // Microblaze places the block in the last 64 bytes of a 512 KB or 1 MB area: 0x7FFC0 +
            // 64 is 0x80000.
            offset = data.size() <= 0x80000 ? 0x7FFC0 : 0xFFFC0;
        } else {
            return "unknown/unsupported arch";
        }
    }
    // A short file is padded with 0xFF so the 64-byte block fits. The offset limit keeps the block
    // ending at or below 0x100000.
    if (data.size() < size_t(offset) + 64) data.resize(size_t(offset) + 64, 0xFF);
    uint32_t block[16];
    for (uint32_t& w : block) w = kNoValue;
    block[0] = serial;
    block[1] = words[0];
    block[2] = words[1];
    block[3] = words[2];
    block[6] = boot[0];
    block[7] = boot[1];
    // Each word is stored in device order into the image and in host order into the run's hardware
    // words.
    for (int k = 0; k < 16; ++k) {
        store32(&data[offset + 4 * k], toDeviceEndian32(block[k]));
        hw[k] = block[k];
    }
    const uint32_t dataLength = uint32_t(data.size());
    FirmwareHeader& h = image->header;
    std::memset(h.bytes, 0xFF, kHeaderSize);
    h.setField32(kHdrFirstWord, kGeneratedFirstWord);
    // The CRC fields get fixed values rather than a computed CRC.
    h.setField16(kHdrCrc, 0xFFFF);
    h.setField16(kHdrCrcComplement, 0x0000);
    h.setField16(kHdrHeaderLength, 64);
    // After the padding above, the data is at least 64 bytes, so this never wraps.
    h.setField32(kHdrCheckLength, dataLength - 64);
    h.setField32(kHdrTotalLength, roundUp(dataLength, kTotalLengthUnit));
    h.setField32(kHdrEntryPoint, 0);
    h.setField32(kHdrTimestamp, 0xFFFFFFFE);
    h.setField32(kHdrVersion, 0xFFFFFFFE);
    std::memcpy(h.bytes + kHdrType, "ZERO", 4);
    image->address = address;
    image->length = roundUp(dataLength, 4);
    // Padding up to the 4-byte length, plus four more bytes, is all 0xFF.
    data.resize(size_t(image->length) + 4, 0xFF);
    image->data = std::move(data);
    image->state = kStateNew;
    return nullptr;
}

}  // namespace kx2loader

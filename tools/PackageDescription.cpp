// Package descriptions: parsing and turning them into file list and images.
#include "tools/PackageDescription.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/loader/PackageBuilder.h"

namespace kx2tools {

namespace {

constexpr uint32_t kHeaderLength = 64;
// 0x100000 - 64 is 1048512 bytes, so a header and body together never exceed one block.
constexpr uint32_t kMaxBodyLength = 0x100000 - kHeaderLength;  // a block is at most 1 MB
constexpr uint32_t kCrcOffset = 4;

// A leading '-' is refused because strtoull would accept and negate it. Base 0 accepts "0x" hex,
// leading-zero octal and decimal. Trailing characters, overflow and anything above 0xFFFFFFFF
// fail, so "0x100000000" and "12ab" are refused and "0xFFFFFFFF" gives 4294967295.
bool ParseNumber(const std::string& text, int base, uint32_t* value) {
    if (text.empty() || text[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *value = uint32_t(v);
    return true;
}

// Everything from the first '#' on is dropped before splitting on whitespace, so a blank or
// comment-only line gives no words and Parse skips it.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line.substr(0, line.find('#')));
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// The generated body of a "fill=" image: bytes that vary with the seed and do not repeat soon.
std::vector<uint8_t> FillBody(uint32_t length, uint32_t seed) {
    // A xorshift state, started from the seed XORed with a constant, is stepped once per byte and
    // its top byte is kept, so the same length and seed always give the same bytes.
    std::vector<uint8_t> body(length);
    uint32_t x = 0x9E3779B9u ^ seed;
    for (uint32_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        body[i] = uint8_t(x >> 24);
    }
    return body;
}

// With the limit above, this reads "body must hold 1 to 1048512 bytes".
std::string BodyLimitText() {
    return "body must hold 1 to " + std::to_string(kMaxBodyLength) + " bytes";
}

// Reads a body file, refusing anything but a regular file of at most the block limit before
// reading a byte of it.
bool ReadBody(const std::string& path, std::vector<uint8_t>* body, std::string* error) {
    // stat decides before the file is opened, giving three distinct messages: missing, not a
    // regular file (such as a directory), and over the limit by its recorded size.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *error = "cannot read body file " + path;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "body file " + path + " is not a plain file";
        return false;
    }
    if (st.st_size > off_t(kMaxBodyLength)) {
        *error = "body file " + path + ": " + BodyLimitText();
        return false;
    }
    // Read through the stream, never its buffer directly: a read error then sets badbit
    // instead of throwing. A file that grew since is still read only up to the limit.
    std::ifstream file(path, std::ios::binary);
    // One byte beyond the limit is requested, so a file that grew past the limit after stat reads
    // back more than kMaxBodyLength and is refused. gcount gives the bytes actually read, and a
    // short read of a smaller file sets only eof and fail, not bad.
    body->resize(kMaxBodyLength + 1);
    file.read(reinterpret_cast<char*>(body->data()), std::streamsize(body->size()));
    body->resize(size_t(file.gcount()));
    // A file that failed to open reads nothing and is caught by is_open.
    if (!file.is_open() || file.bad() || body->size() > kMaxBodyLength) {
        *error = "cannot read body file " + path;
        return false;
    }
    return true;
}

}  // namespace

// Lines are numbered from 1 and every line counts, blank and comment ones included. The first
// problem ends parsing with "line N: " before its text, and images parsed before it stay in
// images_.
bool PackageDescription::Parse(const std::string& text, const std::string& baseDir,
                               std::string* error) {
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::vector<std::string> words = Words(line);
        if (words.empty()) continue;
        std::string problem;
        if (words[0] == "setup") {
            // Both setup numbers are decimal, and exactly two must follow the word.
            if (words.size() != 3 || !ParseNumber(words[1], 10, &syntaxVersion_) ||
                !ParseNumber(words[2], 10, &updateVersion_)) {
                problem = "expected: setup SYNTAX-VERSION UPDATE-VERSION";
            }
            hasSetup_ = true;
        } else if (words[0] == "image") {
            // ParseImage's return value is not used here; a non-empty problem alone marks failure.
            ParseImage(words, baseDir, &problem);
        } else {
            problem = "unknown word \"" + words[0] + "\"";
        }
        if (!problem.empty()) {
            *error = "line " + std::to_string(number) + ": " + problem;
            return false;
        }
    }
    // This message has no line prefix; it covers an empty text, or one with only comments and
    // setup lines.
    if (images_.empty()) {
        *error = "no image described";
        return false;
    }
    return true;
}

bool PackageDescription::ParseImage(const std::vector<std::string>& words,
                                    const std::string& baseDir, std::string* error) {
    ImageDescription image;
    // The address is hex, with or without "0x". Fewer than four words and an address that does not
    // parse both give the same usage message.
    if (words.size() < 4 || !ParseNumber(words[1], 16, &image.address)) {
        *error = "expected: image ADDRESS CONDITION NAME key=value...";
        return false;
    }
    image.condition = words[2];
    image.name = words[3];
    // A name containing '/' or equal to "." or ".." is refused, so each name stays a single plain
    // file name.
    if (image.name.find('/') != std::string::npos || image.name == "." || image.name == "..") {
        *error = "an entry name is a plain file name";
        return false;
    }
    bool haveBody = false;
    uint32_t fill = 0, seed = 1;
    // Settings are taken left to right, and a repeated key overrides the earlier one. A word
    // without '=' gets an empty value, which fails as a number, or for body gives the "body= needs
    // a file name" message.
    for (size_t i = 4; i < words.size(); ++i) {
        size_t equals = words[i].find('=');
        std::string key = words[i].substr(0, equals);
        std::string value = equals == std::string::npos ? "" : words[i].substr(equals + 1);
        bool ok = true;
        if (key == "body") {
            if (value.empty()) {
                *error = "body= needs a file name";
                return false;
            }
            // A name starting with '/' is used as is; any other name is joined to baseDir with a
            // '/'.
            std::string path = value[0] == '/' ? value : baseDir + "/" + value;
            if (!ReadBody(path, &image.body, error)) return false;
            haveBody = true;
        } else if (key == "fill") {
            // fill is read with base 0 and must be at least 1, so "fill=0" is a bad setting. A
            // number over the limit, such as 1048577, gets the limit message with the image's
            // name.
            ok = ParseNumber(value, 0, &fill) && fill > 0;
            if (ok && fill > kMaxBodyLength) {
                *error = "image " + image.name + ": " + BodyLimitText();
                return false;
            }
            haveBody = ok;
        } else if (key == "seed") {
            ok = ParseNumber(value, 0, &seed);
        } else if (key == "version") {
            ok = ParseNumber(value, 0, &image.version);
        } else if (key == "timestamp") {
            ok = ParseNumber(value, 0, &image.timestamp);
        } else if (key == "entry") {
            // entry is read as hex, whereas version, timestamp, seed and fill all use base 0.
            ok = ParseNumber(value, 16, &image.entryPoint);
        } else {
            ok = false;
        }
        if (!ok) {
            *error = "bad setting \"" + words[i] + "\"";
            return false;
        }
    }
    if (!haveBody) {
        *error = "image " + image.name + " needs body=FILE or fill=LENGTH";
        return false;
    }
    // The generated body is used only when no body file filled image.body, so a non-empty file
    // wins over any fill=. An empty file with no fill= gives an empty generated body and the limit
    // error below.
    if (image.body.empty()) image.body = FillBody(fill, seed);
    if (image.body.empty()) {
        *error = "image " + image.name + ": " + BodyLimitText();
        return false;
    }
    images_.push_back(std::move(image));
    return true;
}

// The [Setup] section appears only after a setup line was parsed, and each address is zero-padded
// lowercase hex, so 0x20 prints as "00000020".
std::string PackageDescription::FileList() const {
    std::ostringstream text;
    if (hasSetup_) {
        text << "[Setup]\nSyntaxVersion=" << syntaxVersion_ << "\nUpdateVersion=" << updateVersion_
             << "\n";
    }
    text << "[FileList]\n";
    for (const ImageDescription& image : images_) {
        char address[16];
        std::snprintf(address, sizeof address, "%08x", unsigned(image.address));
        text << address << " " << image.condition << " " << image.name << "\n";
    }
    return text.str();
}

// The header fields come from the description's version, timestamp and entry point; only the CRC
// bytes 4 to 7 are rewritten after the body is copied in.
std::vector<uint8_t> PackageDescription::Image(const ImageDescription& image) {
    kx2test::ImageSpec spec;
    spec.bodyLength = uint32_t(image.body.size());
    spec.version = image.version;
    spec.timestamp = image.timestamp;
    spec.entryPoint = image.entryPoint;
    std::vector<uint8_t> bytes = kx2test::BuildImage(spec);
    // The header describes a body of this length; put the real body in and check it anew.
    std::copy(image.body.begin(), image.body.end(), bytes.begin() + kHeaderLength);
    uint16_t crc = kx2test::TestCrc16(image.body.data(), image.body.size());
    bytes[kCrcOffset] = uint8_t(crc);
    bytes[kCrcOffset + 1] = uint8_t(crc >> 8);
    // ~crc is an int, so these casts keep its lowest and next byte; a CRC of 0x1234 is stored as
    // 34 12 CB ED.
    bytes[kCrcOffset + 2] = uint8_t(~crc);
    bytes[kCrcOffset + 3] = uint8_t(~crc >> 8);
    return bytes;
}

}  // namespace kx2tools

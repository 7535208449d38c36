// Test package builder.
#include "tests/loader/PackageBuilder.h"

#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>

namespace kx2test {

// Computes CRC-16 with polynomial 0x1021 and start value 0xFFFF, bit by bit, most significant bit
// first, with no final inversion. An empty range returns 0xFFFF.
uint16_t TestCrc16(const uint8_t* bytes, size_t length) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= uint16_t(bytes[i]) << 8;
        for (int b = 0; b < 8; ++b) {
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
        }
    }
    return crc;
}

// Lays out a 64-byte header and a body of bodyLength bytes. The body is a fixed pattern that
// varies with seed, or xorshift output when `noise` is set. The header is written last because its
// CRC covers the body.
std::vector<uint8_t> BuildImage(const ImageSpec& s) {
    std::vector<uint8_t> image(64 + s.bodyLength, 0xFF);
    for (uint32_t i = 0; i < s.bodyLength; ++i) {
        image[64 + i] = uint8_t((i * 13 + s.seed * 101 + (i >> 8)) & 0xFF);
    }
    if (s.noise) {
        uint32_t x = 0x9E3779B9u ^ s.seed;
        for (uint32_t i = 0; i < s.bodyLength; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            image[64 + i] = uint8_t(x);
        }
    }
    auto put32 = [&](size_t off, uint32_t v) {
        for (int k = 0; k < 4; ++k) {
            image[off + k] = uint8_t(s.bigEndian ? v >> (24 - 8 * k) : v >> (8 * k));
        }
    };
    auto put16 = [&](size_t off, uint16_t v) {
        image[off] = uint8_t(s.bigEndian ? v >> 8 : v);
        image[off + 1] = uint8_t(s.bigEndian ? v : v >> 8);
    };
    // Example: a 4096-byte body gives 4160 bytes, rounded up to 8192; a 20000-byte body gives
    // 20064, rounded up to 24576.
    uint32_t total = s.totalLength != 0 ? s.totalLength : (64 + s.bodyLength + 8191) / 8192 * 8192;
    uint32_t check = s.checkLength != 0 ? s.checkLength : s.bodyLength;
    // The CRC covers `check` bytes starting at the body, not the header.
    uint16_t crc = TestCrc16(image.data() + 64, check);
    // Header bytes 10 to 11 and 24 to 31 are never written and stay 0xFF.
    put32(0, 0xEA000010);
    put16(4, crc);
    // The CRC's complement is stored next to it.
    put16(6, uint16_t(~crc));
    put16(8, 64);
    put32(12, check);
    put32(16, total);
    put32(20, s.entryPoint);
    put32(32, s.timestamp);
    put32(36, s.version);
    std::memcpy(&image[40], "CODE", 4);
    return image;
}

PackageBuilder& PackageBuilder::FileList(std::string text) {
    fileList_ = std::move(text);
    haveFileList_ = true;
    return *this;
}

PackageBuilder& PackageBuilder::Entry(std::string name, std::vector<uint8_t> bytes) {
    entries_.emplace_back(std::move(name), std::move(bytes));
    return *this;
}

// The "file-list" entry goes first, then entries in the order added. After a failed step, `ok`
// stays false and later steps are skipped, but zipClose still runs so the handle is released.
bool PackageBuilder::Write(const std::string& path, bool store) const {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zf == nullptr) return false;
    bool ok = true;
    auto add = [&](const std::string& name, const void* data, size_t size) {
        zip_fileinfo info;
        std::memset(&info, 0, sizeof info);
        // Store uses method 0 with level 0; otherwise entries are deflated at level 6.
        ok = ok && zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         store ? 0 : Z_DEFLATED, store ? 0 : 6, 0) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zf, data, unsigned(size)) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zf) == ZIP_OK;
    };
    if (haveFileList_) add("file-list", fileList_.data(), fileList_.size());
    for (const auto& [name, bytes] : entries_) add(name, bytes.data(), bytes.size());
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

}  // namespace kx2test

// Building and reading the drivers' request records.
#include "library/foundation/CamDrvRecords.h"

#include <cstring>

#include "platform/ByteOrder.h"

namespace Korvex2 {
namespace CamDrvRecord {

using kx2platform::LoadBe16;
using kx2platform::LoadBe32;
using kx2platform::LoadLe16;
using kx2platform::LoadLe32;
using kx2platform::StoreBe32;
using kx2platform::StoreLe16;
using kx2platform::StoreLe32;
using kx2platform::StoreLe64;

namespace {
// ConfigInfoRequest field offsets.
constexpr uint32_t kRomPointer = 0, kSizeA = 8, kPointerA = 16, kNode = 24, kDirSize = 36,
                   kDirPointer = 40, kVendorSize = 60, kVendorPointer = 64, kModelSize = 72,
                   kModelPointer = 80;
// The node address is written at this offset of the 268-byte request, and the flag is read back
// from the same offset of the answer, i.e. its last four bytes.
constexpr uint32_t kSpeedField = 264;
}  // namespace

// The data starts after the 36-byte header and the record is 40 + 4n bytes, so the last four bytes
// stay zero. Example: 2 quadlets give 48 bytes, with data at 36–43 and 44–47 zero. With null data
// the data area stays zero.
std::vector<uint8_t> EncodeAsync(uint16_t nodeAddress, uint16_t addressHigh, uint32_t addressLow,
                                 uint32_t quadlets, uint32_t flags, const uint32_t* data) {
    std::vector<uint8_t> r(kAsyncFixedBytes + 4 * size_t(quadlets), 0);
    StoreLe32(&r[4], 1);
    StoreLe16(&r[8], nodeAddress);
    StoreLe16(&r[12], addressHigh);
    StoreLe32(&r[16], addressLow);
    StoreLe32(&r[20], 4 * quadlets);
    StoreLe32(&r[28], flags);
    if (data != nullptr) {
        for (uint32_t i = 0; i < quadlets; ++i) StoreBe32(&r[kAsyncHeaderBytes + 4 * i], data[i]);
    }
    return r;
}

// Only the header and the data must be present (36 + 4n bytes, not 40 + 4n); each quadlet is read
// big-endian into host order.
bool DecodeAsyncData(const std::vector<uint8_t>& answer, uint32_t quadlets, uint32_t* data) {
    if (answer.size() < kAsyncHeaderBytes + 4 * size_t(quadlets)) return false;
    for (uint32_t i = 0; i < quadlets; ++i) data[i] = LoadBe32(&answer[kAsyncHeaderBytes + 4 * i]);
    return true;
}

// Without buffers only the node field is set; with them, the sizes announce the caller's buffers
// and each pointer field carries 1.
std::vector<uint8_t> EncodeConfigInfo(uint16_t nodeAddress, bool withBuffers,
                                      const ConfigInfoSizes& sizes) {
    std::vector<uint8_t> r(kConfigInfoBytes, 0);
    StoreLe16(&r[kNode], nodeAddress);
    if (withBuffers) {
        StoreLe32(&r[kSizeA], sizes.bufferA);
        StoreLe32(&r[kDirSize], sizes.directory);
        StoreLe32(&r[kVendorSize], sizes.vendorLeaf);
        StoreLe32(&r[kModelSize], sizes.modelLeaf);
        for (uint32_t at : {kRomPointer, kPointerA, kDirPointer, kVendorPointer, kModelPointer}) {
            StoreLe64(&r[at], 1);
        }
    }
    return r;
}

// The answer is built in a local and moved out only at the end, so `decoded` is untouched on
// failure. Example: sizes 20, 12, 8, 8 with buffers need at least 88 + 24 + 20 + 12 + 8 + 8 = 160
// bytes.
bool DecodeConfigInfo(const std::vector<uint8_t>& answer, bool withBuffers,
                      ConfigInfoAnswer* decoded) {
    if (answer.size() < kConfigInfoBytes) return false;
    ConfigInfoAnswer out;
    out.sizes.bufferA = LoadLe32(&answer[kSizeA]);
    out.sizes.directory = LoadLe32(&answer[kDirSize]);
    out.sizes.vendorLeaf = LoadLe32(&answer[kVendorSize]);
    out.sizes.modelLeaf = LoadLe32(&answer[kModelSize]);
    if (withBuffers) {
        size_t at = kConfigInfoBytes;
        auto take = [&](uint32_t size, std::vector<uint8_t>* into) {
            // `at` starts at 88, which the size check above keeps within the answer, and advances
            // only after a passing check, so the subtraction never wraps.
            if (answer.size() - at < size) return false;
            into->assign(answer.begin() + long(at), answer.begin() + long(at + size));
            at += size;
            return true;
        };
        // The order here must match the order in which the driver appends the parts after the
        // record.
        if (!take(kConfigRomBytes, &out.rom) || !take(out.sizes.bufferA, &out.bufferA) ||
            !take(out.sizes.directory, &out.directory) ||
            !take(out.sizes.vendorLeaf, &out.vendorLeaf) ||
            !take(out.sizes.modelLeaf, &out.modelLeaf)) {
            return false;
        }
    }
    *decoded = std::move(out);
    return true;
}

std::vector<uint8_t> EncodeSpeedRequest(uint16_t nodeAddress) {
    std::vector<uint8_t> r(kSpeedRequestBytes, 0);
    StoreLe32(&r[0], 1);
    // The 16-bit node address is stored as a 32-bit little-endian word.
    StoreLe32(&r[kSpeedField], nodeAddress);
    return r;
}

bool DecodeSpeedFlag(const std::vector<uint8_t>& answer, uint32_t* flag) {
    return DecodeU32(answer, kSpeedField, flag);
}

std::vector<uint8_t> EncodeSetSpeed(uint32_t flag) {
    std::vector<uint8_t> r(8, 0);
    StoreLe32(&r[0], flag);
    return r;
}

// Byte 12 is left zero in the request; DecodePhyValue reads the PHY value from that offset of the
// answer.
std::vector<uint8_t> EncodePhyRequest(uint32_t address, uint32_t page, uint32_t port,
                                      uint16_t nodeAddress) {
    std::vector<uint8_t> r(kPhyRequestBytes, 0);
    StoreLe32(&r[0], address);
    StoreLe32(&r[4], page);
    StoreLe32(&r[8], port);
    StoreLe16(&r[16], nodeAddress);
    return r;
}

bool DecodePhyValue(const std::vector<uint8_t>& answer, uint32_t* value) {
    return DecodeU32(answer, 12, value);
}

std::vector<uint8_t> EncodeHostInfo() {
    std::vector<uint8_t> r(kHostInfoBytes, 0);
    StoreLe32(&r[4], 6);
    // The length field is the record size less 16 (1056); the area read, 1040 bytes from byte 24,
    // ends at 1064 within the 1072-byte record.
    StoreLe32(&r[8], kHostInfoBytes - 16);
    StoreLe16(&r[12], 0xFFFF);
    StoreLe32(&r[16], kTopologyMapAddress);
    StoreLe32(&r[20], kHostAreaBytes);
    return r;
}

// A nonzero word 0 means the host did not answer. The count is limited by both the caller's
// maximum and the 257 that fit. Example: a count of 3 needs 36 + 12 = 48 bytes. `selfIds` is
// cleared only after every check has passed.
bool DecodeHostInfo(const std::vector<uint8_t>& answer, uint32_t maxSelfIds,
                    std::vector<uint32_t>* selfIds) {
    if (answer.size() < kSelfIdOffset || LoadLe32(&answer[0]) != 0) return false;
    uint32_t count = LoadBe16(&answer[34]);
    if (count > maxSelfIds || count > kMaxSelfIds) return false;
    if (answer.size() < kSelfIdOffset + 4 * size_t(count)) return false;
    selfIds->clear();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t raw;
        std::memcpy(&raw, &answer[kSelfIdOffset + 4 * i], 4);  // bytes stay in bus order
        selfIds->push_back(raw);
    }
    return true;
}

std::vector<uint8_t> EncodeNodeAddressRequest(uint32_t index, bool flag) {
    std::vector<uint8_t> r(8, 0);
    StoreLe32(&r[0], flag ? 1 : 0);
    // Only the low six bits of the index are sent, e.g. 70 becomes 6.
    StoreLe16(&r[4], uint16_t(index & 0x3F));
    return r;
}

bool DecodeNodeAddress(const std::vector<uint8_t>& answer, uint16_t* nodeAddress) {
    if (answer.size() < 6) return false;
    *nodeAddress = LoadLe16(&answer[4]);
    return true;
}

bool DecodeBusIds(const std::vector<uint8_t>& answer, uint32_t* word1, uint32_t* word2,
                  uint32_t* word3) {
    if (answer.size() < 12) return false;
    *word1 = LoadLe32(&answer[0]);
    *word2 = LoadLe32(&answer[4]);
    *word3 = LoadLe32(&answer[8]);
    return true;
}

// Shared by the speed flag (offset 264) and the PHY value (offset 12). The bound is summed in
// size_t, and `value` is untouched when the answer is too short.
bool DecodeU32(const std::vector<uint8_t>& answer, uint32_t offset, uint32_t* value) {
    if (answer.size() < size_t(offset) + 4) return false;
    *value = LoadLe32(&answer[offset]);
    return true;
}

std::vector<uint8_t> EncodeU32(uint32_t value) {
    std::vector<uint8_t> r(4, 0);
    StoreLe32(&r[0], value);
    return r;
}

std::vector<uint8_t> EncodeCameraTest(uint16_t nodeAddress) {
    std::vector<uint8_t> r(8, 0);
    StoreLe16(&r[0], nodeAddress);
    return r;
}

}  // namespace CamDrvRecord
}  // namespace Korvex2

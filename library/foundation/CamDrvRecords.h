// The request records of the 1394/USB drivers' I/O controls, built and read here only: numbers
// in the records are little-endian, register data and configuration-ROM bytes in bus order.
// Lengths of driver answers are checked before any field is read.
#pragma once

#include <cstdint>
#include <vector>

namespace Korvex2 {
namespace CamDrvRecord {

constexpr uint32_t kAsyncHeaderBytes = 36;  // AsyncRequest before the data
constexpr uint32_t kAsyncFixedBytes = 40;   // the request size for n quadlets is 40 + 4n
constexpr uint32_t kBroadcastFlag = 8;
// AsyncRequest for `quadlets` quadlets; `data` (host order, may be null) goes in bus order.
std::vector<uint8_t> EncodeAsync(uint16_t nodeAddress, uint16_t addressHigh, uint32_t addressLow,
                                 uint32_t quadlets, uint32_t flags, const uint32_t* data);
// The data of an answered AsyncRequest into host order; false when the answer is too short.
bool DecodeAsyncData(const std::vector<uint8_t>& answer, uint32_t quadlets, uint32_t* data);

// ConfigInfoRequest. On the driver stand-in the pointer fields carry 1 where the caller offers a
// buffer and 0 where not; the answer is the record with the sizes filled, followed, when buffers
// were offered, by the ROM's first 24 bytes, buffer A, the unit-dependent directory, the vendor
// leaf and the model leaf, each exactly as long as its size says.
constexpr uint32_t kConfigInfoBytes = 88;
constexpr uint32_t kConfigRomBytes = 24;
struct ConfigInfoSizes {
    uint32_t bufferA = 0;
    uint32_t directory = 0;
    uint32_t vendorLeaf = 0;
    uint32_t modelLeaf = 0;
};
struct ConfigInfoAnswer {
    ConfigInfoSizes sizes;
    std::vector<uint8_t> rom, bufferA, directory, vendorLeaf, modelLeaf;
};
std::vector<uint8_t> EncodeConfigInfo(uint16_t nodeAddress, bool withBuffers,
                                      const ConfigInfoSizes& sizes);
// False when the answer is shorter than its sizes say.
bool DecodeConfigInfo(const std::vector<uint8_t>& answer, bool withBuffers,
                      ConfigInfoAnswer* decoded);

constexpr uint32_t kSpeedRequestBytes = 268;
std::vector<uint8_t> EncodeSpeedRequest(uint16_t nodeAddress);
bool DecodeSpeedFlag(const std::vector<uint8_t>& answer, uint32_t* flag);
std::vector<uint8_t> EncodeSetSpeed(uint32_t flag);

constexpr uint32_t kPhyRequestBytes = 20;
std::vector<uint8_t> EncodePhyRequest(uint32_t address, uint32_t page, uint32_t port,
                                      uint16_t nodeAddress);
bool DecodePhyValue(const std::vector<uint8_t>& answer, uint32_t* value);

// HostInfoRequest reading the topology map; the self-ID count (u16 at byte 34) is in bus order
// like the rest of the map, and never exceeds what the area holds.
constexpr uint32_t kHostInfoBytes = 1072;
constexpr uint32_t kTopologyMapAddress = 0xF0001000;
constexpr uint32_t kHostAreaOffset = 24;  // the area read starts here
constexpr uint32_t kHostAreaBytes = 1040;
constexpr uint32_t kSelfIdOffset = 36;
constexpr uint32_t kMaxSelfIds = (kHostAreaOffset + kHostAreaBytes - kSelfIdOffset) / 4;  // 257
std::vector<uint8_t> EncodeHostInfo();
// False when the host gave no answer (status set) or the answer is short. The self-ID quadlets
// are returned as the driver delivers them (bytes in bus order).
bool DecodeHostInfo(const std::vector<uint8_t>& answer, uint32_t maxSelfIds,
                    std::vector<uint32_t>* selfIds);

std::vector<uint8_t> EncodeNodeAddressRequest(uint32_t index, bool flag);
bool DecodeNodeAddress(const std::vector<uint8_t>& answer, uint16_t* nodeAddress);
bool DecodeBusIds(const std::vector<uint8_t>& answer, uint32_t* word1, uint32_t* word2,
                  uint32_t* word3);
bool DecodeU32(const std::vector<uint8_t>& answer, uint32_t offset, uint32_t* value);
std::vector<uint8_t> EncodeU32(uint32_t value);
std::vector<uint8_t> EncodeCameraTest(uint16_t nodeAddress);

}  // namespace CamDrvRecord
}  // namespace Korvex2

// The identifier hash and the two helpers that build the hashed text from device data.
#include "library/camera/DeviceIdentifiers.h"

#include <cstdio>
#include <string>

namespace Korvex2 {

static const char* const kErrorModule = "DeviceIdentifiers";

namespace {

constexpr uint32_t kLaneMultipliers[4] = {0x55C3F2B5u, 0xB20F477Du, 0xCF5CC0A8u, 0x01F66F90u};

// A byte enters the hash as a signed 8-bit value widened to 32 bits, whatever the signedness of
// char on this compiler: 0x80 to 0xFF add 0xFFFFFF80 to 0xFFFFFFFF.
uint32_t SignExtendedByte(char c) {
    const uint32_t byte = static_cast<uint8_t>(c);
    return (byte & 0x80u) != 0 ? (byte | 0xFFFFFF00u) : byte;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%x", value);
    return text;
}

}  // namespace

Error GenerateGuid(const char* text, size_t length, NRVGuid* pGuid) {
    if (pGuid == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid NRVGuid.");
    }
    uint32_t lanes[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < length && text != nullptr; ++i) {
        const uint32_t byte = SignExtendedByte(text[i]);
        for (int lane = 0; lane < 4; ++lane) {
            lanes[lane] = lanes[lane] * kLaneMultipliers[lane] + byte;
        }
    }
    for (int lane = 0; lane < 4; ++lane) pGuid->value[lane] = lanes[lane];
    return ErrorOk();
}

Error GenerateGuidFromDeviceInfo(const char* first, const char* second, uint32_t value,
                                 NRVGuid* pGuid) {
    std::string text = first != nullptr ? first : "";
    text += '&';
    text += second != nullptr ? second : "";
    text += '&';
    text += Hex(value);
    return GenerateGuid(text.data(), text.size(), pGuid);
}

Error GenerateGuidFromWords(uint32_t word0, uint32_t word1, uint32_t word2, uint32_t word3,
                            NRVGuid* pGuid) {
    const std::string text = Hex(word0) + Hex(word1) + Hex(word2) + Hex(word3);
    return GenerateGuid(text.data(), text.size(), pGuid);
}

}  // namespace Korvex2

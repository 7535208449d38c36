// The hardware layer's system queries over the platform's host facts.
#include "library/foundation/SystemInfo.h"

#include <cstring>
#include <string>

#include "platform/SystemQuery.h"

namespace Korvex2 {

namespace {
// The processor-name query reads at most this many bytes, as the registry value it stands for.
constexpr size_t kCpuNameBufferSize = 64;

// Copies value with its terminator into text when *length holds at least value.size() + 1 bytes,
// leaving *length as it was. A null text makes the call a size query that writes value.size() and
// succeeds. For a 7-character text, *length 8 succeeds, while 7 answers kBufferTooSmall with 7
// written back.
HALResult CopyText(const std::string& value, char* text, size_t* length) {
    if (length == nullptr) return HalStatus::kInvalidArgument;
    if (text == nullptr || value.size() + 1 > *length) {
        *length = value.size();
        return text == nullptr ? HalStatus::kOk : HalStatus::kBufferTooSmall;
    }
    std::memcpy(text, value.c_str(), value.size() + 1);
    return HalStatus::kOk;
}
}  // namespace

// The even kinds 0 to 8 give 0; the odd kinds 1 to 9, plus 10, give 1; 11 gives 2; 12 gives 3; 13
// and 14 give 4. Any other kind, negative ones included, gives 5.
int32_t OsTypeFromKind(int32_t osKind) {
    switch (osKind) {
        case 0: case 2: case 4: case 6: case 8:
            return 0;
        case 1: case 3: case 5: case 7: case 9: case 10:
            return 1;
        case 11:
            return 2;
        case 12:
            return 3;
        case 13: case 14:
            return 4;
        default:
            return 5;
    }
}

HALResult HAL_GetOsDescription(int32_t* osKind, char* text, size_t* length) {
    // Unlike the CPU query, a null text is refused here, so the OS description offers no size
    // query.
    if (osKind == nullptr || text == nullptr || length == nullptr) {
        return HalStatus::kInvalidArgument;
    }
    kx2platform::OsDescription d = kx2platform::QueryOsDescription();
    *osKind = d.kind;
    return CopyText(d.text, text, length);
}

HALResult HAL_GetPlatformFlag(int32_t* flag) {
    if (flag == nullptr) return HalStatus::kInvalidArgument;
    *flag = 0;
    return HalStatus::kOk;
}

HALResult HAL_GetPhysicalMemory(uint64_t* megabytes) {
    if (megabytes == nullptr) return HalStatus::kInvalidArgument;
    *megabytes = kx2platform::QueryPhysicalMemoryBytes() >> 20;
    return HalStatus::kOk;
}

HALResult HAL_GetCpuDescription(char* text, size_t* length) {
    std::string name = kx2platform::QueryCpuName();
    // A name of 64 or more characters would not fit the buffer the query stands for, so it is
    // reported as Unknown, the same as an empty name.
    if (name.empty() || name.size() + 1 > kCpuNameBufferSize) name = "Unknown";
    return CopyText(name, text, length);
}

HALResult HAL_GetProcessorCount(uint64_t* count) {
    if (count == nullptr) return HalStatus::kInvalidArgument;
    *count = kx2platform::QueryProcessorCount();
    return HalStatus::kOk;
}

HALResult HAL_GetUnsupportedText(char* text, size_t* length) {
    return CopyText("Unsupported", text, length);
}

HALResult HAL_GetExtraValues(uint64_t* first, uint64_t* second) {
    if (first == nullptr || second == nullptr) return HalStatus::kInvalidArgument;
    *first = 0;
    *second = 0;
    return HalStatus::kOk;
}

}  // namespace Korvex2

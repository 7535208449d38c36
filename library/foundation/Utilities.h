// Library utilities: the host's system information.
#pragma once

#include "library/foundation/Error.h"
#include "library/foundation/SystemInfo.h"

namespace Korvex2 {

class Utilities {
public:
    // The hardware-layer queries that fill a SystemInfo; replaceable so every failure path can
    // be exercised.
    struct SystemQueries {
        HALResult (*osDescription)(int32_t*, char*, size_t*) = HAL_GetOsDescription;
        HALResult (*platformFlag)(int32_t*) = HAL_GetPlatformFlag;
        HALResult (*physicalMemory)(uint64_t*) = HAL_GetPhysicalMemory;
        HALResult (*cpuDescription)(char*, size_t*) = HAL_GetCpuDescription;
        HALResult (*processorCount)(uint64_t*) = HAL_GetProcessorCount;
        HALResult (*unsupportedText)(char*, size_t*) = HAL_GetUnsupportedText;
        HALResult (*extraValues)(uint64_t*, uint64_t*) = HAL_GetExtraValues;
    };

    static Error QuerySystemInfo(SystemInfo* pSystemInfo);
    static Error QuerySystemInfo(SystemInfo* pSystemInfo, const SystemQueries& queries);
};

}  // namespace Korvex2

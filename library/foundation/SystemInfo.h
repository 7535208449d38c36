// The description of the host the library runs on: operating system, memory, processor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "library/foundation/Types.h"

namespace Korvex2 {

struct SystemInfo {
    int32_t osType = 0;
    char osDescription[512] = {};
    int32_t platformFlag = 0;
    uint64_t physicalMemoryMB = 0;
    char cpuDescription[512] = {};
    uint64_t processorCount = 0;
    char extraText1[512] = {};
    char extraText2[512] = {};
    char extraText3[512] = {};
    uint64_t extraValue1 = 0;
    uint64_t extraValue2 = 0;
};

// The hardware layer's system queries. Each answers 2 for a missing output and 23, with the
// needed length written back, when a text and its terminator do not fit.
HALResult HAL_GetOsDescription(int32_t* osKind, char* text, size_t* length);
HALResult HAL_GetPlatformFlag(int32_t* flag);
HALResult HAL_GetPhysicalMemory(uint64_t* megabytes);
HALResult HAL_GetCpuDescription(char* text, size_t* length);
HALResult HAL_GetProcessorCount(uint64_t* count);
HALResult HAL_GetUnsupportedText(char* text, size_t* length);
HALResult HAL_GetExtraValues(uint64_t* first, uint64_t* second);

// The operating-system type derived from an OS kind (0 to 5).
int32_t OsTypeFromKind(int32_t osKind);

}  // namespace Korvex2

// Facts about the host for the library's system information: the operating-system kind and
// text, physical memory, processor name and count. Tests replace kind, text and memory through
// the override so results don't depend on the machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kx2platform {

struct OsDescription {
    int32_t kind;      // the library's OS-kind code
    std::string text;  // human-readable system text
};

// Windows 7 (64 bit) in the library's OS-kind table: the newest workstation kind it knows, so
// streaming and buffer splitting behave as on the target system.
constexpr int32_t kHostOsKind = 5;

OsDescription QueryOsDescription();
uint64_t QueryPhysicalMemoryBytes();
// The first "model name" of /proc/cpuinfo, or empty when there is none.
std::string QueryCpuName();
uint64_t QueryProcessorCount();

// Test seam: values that replace the host's until reset (std::nullopt keeps the host's).
struct SystemQueryOverride {
    std::optional<int32_t> osKind;
    std::optional<std::string> osText;
    std::optional<uint64_t> physicalMemoryBytes;
    std::optional<std::string> cpuName;
};
void SetSystemQueryOverride(const SystemQueryOverride& values);
void ResetSystemQueryOverride();

}  // namespace kx2platform

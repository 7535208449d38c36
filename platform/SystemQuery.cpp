// Host facts from uname, sysconf and /proc/cpuinfo.
#include "platform/SystemQuery.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

namespace kx2platform {

namespace {
// Taken by the setters and by every query. The queries may run on other threads than the test that
// sets the override.
std::mutex overrideMutex;  // guards currentOverride
SystemQueryOverride currentOverride;

// Returns a copy made under the lock, so each query works from one consistent set of overrides
// even if a test replaces them meanwhile.
SystemQueryOverride Override() {
    std::lock_guard<std::mutex> lock(overrideMutex);
    return currentOverride;
}
}  // namespace

void SetSystemQueryOverride(const SystemQueryOverride& values) {
    std::lock_guard<std::mutex> lock(overrideMutex);
    currentOverride = values;
}

void ResetSystemQueryOverride() { SetSystemQueryOverride({}); }

// Starts from kHostOsKind and "Unknown", fills the text from uname when that succeeds, then lets
// each set override field win. For example, sysname Linux and machine x86_64 give "Linux <release>
// (x86_64)".
OsDescription QueryOsDescription() {
    SystemQueryOverride o = Override();
    OsDescription d{kHostOsKind, "Unknown"};
    struct utsname u;
    if (uname(&u) == 0) {
        d.text = std::string(u.sysname) + " " + u.release + " (" + u.machine + ")";
    }
    if (o.osKind) d.kind = *o.osKind;
    if (o.osText) d.text = *o.osText;
    return d;
}

uint64_t QueryPhysicalMemoryBytes() {
    SystemQueryOverride o = Override();
    if (o.physicalMemoryBytes) return *o.physicalMemoryBytes;
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGE_SIZE);
    // Zero when either sysconf call fails (-1) or reports nothing. The product is formed in 64
    // bits, so large memory cannot overflow a 32-bit long.
    return (pages > 0 && pageSize > 0) ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

std::string QueryCpuName() {
    SystemQueryOverride o = Override();
    if (o.cpuName) return *o.cpuName;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // rfind at position 0 is a prefix test. Only the first matching line counts, and a
        // matching line without a colon ends the search with an empty result.
        if (line.rfind("model name", 0) == 0) {
            size_t colon = line.find(':');
            if (colon == std::string::npos) break;
            size_t start = line.find_first_not_of(" \t", colon + 1);
            return start == std::string::npos ? "" : line.substr(start);
        }
    }
    return "";
}

uint64_t QueryProcessorCount() {
    // The count has no override. A failed or zero answer gives 1, so the result is never zero.
    long n = sysconf(_SC_NPROCESSORS_CONF);
    return n > 0 ? uint64_t(n) : 1;
}

}  // namespace kx2platform

// The driver version check: one line per maker driver file; an old IEEE-1394 driver is marked
// incompatible.
#include <sys/stat.h>

#include <cstdio>

#include "app/VantrelGUICrossPlatform.h"
#include "platform/DriverIo.h"
#include "platform/Settings.h"

namespace kx2app {

namespace {
struct DriverFile {
    const char* label;
    const char* fileName;
};
// The maker's driver files, in the order both faces report them.
constexpr DriverFile kDriverFiles[] = {
    {"NRV USB driver", "NRVUSBCam.sys"},
    {"NRVCam driver", "nrvcam.sys"},
    {"Cindrel driver", "NRV1394.sys"},
};
}  // namespace

std::string checkDriverVersions() {
    std::string lines;
    // Every file is checked and its line appended even after one proves incompatible.
    for (const DriverFile& driver : kDriverFiles) {
        bool incompatible = false;
        lines += checkDriverVersion(driver.fileName, driver.label, &incompatible);
        if (incompatible) driverCompatible = false;
    }
    return lines;
}

bool Is1394DriverIncompatible(unsigned major, unsigned minor, unsigned build, unsigned revision) {
    // Component-wise on purpose: the versions released in between are known to work.
    if (major == 0) return true;
    if (major == 1 && minor <= 8 && build <= 2 && revision < 17) return true;
    if (major == 2 && minor == 0 && build <= 1 && revision < 7) return true;
    return false;
}

std::string checkDriverVersion(const std::string& fileName, const std::string& label,
                               bool* incompatible) {
    char line[512];
    if (incompatible != nullptr) *incompatible = false;
    // Only the existence of this ".version" file is tested; the version text itself comes from
    // ReadDriverFileVersion.
    std::string path =
        kx2platform::Settings::Instance().DeviceRoot() + "/drivers/" + fileName + ".version";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        std::snprintf(line, sizeof line, "%s - Not installed\n", label.c_str());
        return line;
    }
    std::string version;
    if (!kx2platform::ReadDriverFileVersion(fileName, &version)) {
        std::snprintf(line, sizeof line, "%s - Unknown error\n", label.c_str());
        return line;
    }
    unsigned major, minor, build, revision;
    char extra;
    if (std::sscanf(version.c_str(), "%u.%u.%u.%u%c", &major, &minor, &build, &revision, &extra) !=
        4) {
        std::snprintf(line, sizeof line, "%s %s", label.c_str(), " Version: N/A\n");
        return line;
    }
    // The check is tied to the label text, so only the IEEE-1394 entry can be marked incompatible.
    if (label == "Cindrel driver" && Is1394DriverIncompatible(major, minor, build, revision)) {
        if (incompatible != nullptr) *incompatible = true;
        std::snprintf(line, sizeof line,
                      "%s - %u.%u.%u.%u\nWARNING. The version of Cindrel driver on this machine is "
                      "not compatible with this software.\nPlease download the latest Cindrel "
                      "driver from the maker's download page.\n",
                      label.c_str(), major, minor, build, revision);
        return line;
    }
    // A compatible IEEE-1394 driver gets the same plain line as the other drivers.
    std::snprintf(line, sizeof line, "%s - %u.%u.%u.%u\n", label.c_str(), major, minor, build,
                  revision);
    return line;
}

}  // namespace kx2app

// The configuration that stands in for the registry and the fixed Windows paths: one key=value
// file named by KX2_CONFIG (else /etc/korvex2/korvex2.conf). A missing file means every switch is
// off and every path has its default.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace kx2platform {

class Settings {
public:
    // The process-wide settings, read from the file on first use.
    static Settings& Instance();

    // Reads the file again (tests change KX2_CONFIG or the file between cases).
    void Reload();

    // A registry-style switch: on when present and not 0.
    bool IsSwitchOn(const std::string& name) const;
    // A text value, or the fallback when the key is absent.
    std::string GetString(const std::string& name, const std::string& fallback = "") const;
    // A numeric value, or the fallback when the key is absent or not a number.
    long GetNumber(const std::string& name, long fallback) const;

    std::string DeviceRoot() const;    // DeviceRoot, default /run/korvex2/devices
    std::string ComPortDir() const;    // ComPortDir, empty when no COM port exists
    std::string IpConfigFile() const;  // IpConfigFile, default /etc/korvex2/kx2IpConfig.ini
    bool LoopbackOnly() const;         // LoopbackOnly, default off
    std::string UiFile() const;        // UiFile, empty when unset (the caller searches)

    // Where temporary files go: TEMP, else TMPDIR, else /tmp.
    static std::string TempDir();
    // The path of the file in force.
    static std::string ConfigPath();

private:
    Settings();
    mutable std::mutex mutex_;  // guards values_
    std::map<std::string, std::string> values_;
};

// Parses "key=value" lines; '#' starts a comment, blanks around keys and values are dropped.
std::map<std::string, std::string> ParseSettings(const std::string& text);

}  // namespace kx2platform

// The configuration that stands in for the registry and the fixed Windows paths: one key=value
// file named by KX2_CONFIG (else /etc/korvex2/korvex2.conf). A missing default file means every
// switch is off and every path has its default; Problem() says what in the file is unusable.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kx2platform {

// What a key's value must be: a switch is a number (0 off, any other on, as the registry's
// DWORDs), a number lies in its range, a path and a text are any non-empty text, a shared-memory
// name is one that IsSharedMemoryName accepts.
enum class SettingKind { Switch, Number, Path, Text, SharedMemoryName };

struct KnownSetting {
    const char* key;
    SettingKind kind;
    long min = 0;  // Number only
    long max = 0;
};

// Longest wait the updater accepts from a setting; more is taken for a mistake (and would
// overflow its wait arithmetic).
constexpr long kMaxWaitSettingMs = 60000;

// A name of a POSIX shared-memory object as this system uses one: "/" and then 1 to 250 bytes,
// none of them another "/" or a NUL, and neither "." nor "..".
bool IsSharedMemoryName(const std::string& name);

// Every key that the library, the updater or the virtual camera reads, with its kind.
const std::vector<KnownSetting>& KnownSettings();

class Settings {
  public:
    // The process-wide settings, read from the file on first use.
    static Settings& Instance();

    // Reads the file again (tests change KX2_CONFIG or the file between cases).
    void Reload();
    // Why the file read last is unusable, naming the file and the line or key ("\nError. ...\n");
    // empty when the file is UTF-8 text and every line is a known key with a value of its kind.
    // A KX2_CONFIG file that cannot be read is a problem; the default file missing is not. The
    // file's own bytes are shown escaped where they would not show or would end a C string.
    std::string Problem() const;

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
    mutable std::mutex mutex_;  // guards values_ and problem_
    std::map<std::string, std::string> values_;
    std::string problem_;
};

// Parses "key=value" lines; '#' starts a comment, blanks around keys and values are dropped.
std::map<std::string, std::string> ParseSettings(const std::string& text);

}  // namespace kx2platform

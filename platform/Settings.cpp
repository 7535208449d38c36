// Settings file reader.
#include "platform/Settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kx2platform {

namespace {

constexpr const char* kDefaultConfigPath = "/etc/korvex2/korvex2.conf";
// The stream engine tries this many ports upwards from its first one.
constexpr long kLastFirstStreamPort = 65536 - 11;
// Bytes of a shared-memory name after its "/".
constexpr size_t kMaxSharedMemoryNameLength = 250;
// What an editor may put before the first line of a UTF-8 file.
constexpr const char* kUtf8ByteOrderMark = "\xEF\xBB\xBF";

std::string Trim(const std::string& s) {
    const char* blanks = " \t\r\n";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// The length of the UTF-8 sequence that starts `text` at `at`, or 0 when the bytes there are
// none (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF or cut short).
size_t Utf8SequenceLength(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - at < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

// The number of the first line that is not UTF-8, or 0 when the whole text is.
int FirstLineNotUtf8(const std::string& text) {
    int line = 1;
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8SequenceLength(text, at);
        if (length == 0) return line;
        if (text[at] == '\n') ++line;
        at += length;
    }
    return 0;
}

// Text of the file as a message shows it: control bytes (a NUL would end the message wherever
// it passes as a C string) and bytes that are not UTF-8 as \xHH, and a byte-order mark, which
// no terminal shows, as \uFEFF.
std::string Shown(const std::string& text) {
    std::string shown;
    for (size_t at = 0; at < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        const size_t length = Utf8SequenceLength(text, at);
        if (text.compare(at, 3, kUtf8ByteOrderMark) == 0) {
            shown += "\\uFEFF";
        } else if (length == 0 || byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
            at += 1;
            continue;
        } else {
            shown.append(text, at, length);
        }
        at += length;
    }
    return shown;
}

// One line of the file with its comment dropped.
struct SettingLine {
    int number = 0;
    bool blank = false;  // nothing but blanks or a comment
    bool hasEquals = false;
    std::string key;
    std::string value;
};

// Calls `visit` for every line.
template <typename Visit>
void ForEachLine(const std::string& text, Visit visit) {
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        SettingLine line;
        line.number = ++number;
        size_t hash = raw.find('#');
        if (hash != std::string::npos) raw.erase(hash);
        line.blank = Trim(raw).empty();
        size_t eq = raw.find('=');
        line.hasEquals = eq != std::string::npos;
        if (line.hasEquals) {
            line.key = Trim(raw.substr(0, eq));
            line.value = Trim(raw.substr(eq + 1));
        }
        visit(line);
    }
}

// The whole text as one number (decimal, 0x hexadecimal or 0 octal) that fits a long.
bool ParseLong(const std::string& text, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long parsed = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    *value = parsed;
    return true;
}

const KnownSetting* FindKnownSetting(const std::string& key) {
    for (const KnownSetting& known : KnownSettings()) {
        if (key == known.key) return &known;
    }
    return nullptr;
}

// Why one line is unusable, or empty.
std::string LineProblem(const SettingLine& line, const std::string& path) {
    const std::string where = " on line " + std::to_string(line.number) + " of " + Shown(path);
    if (line.blank) return "";
    if (!line.hasEquals || line.key.empty()) {
        return "\nError. Line " + std::to_string(line.number) + " of the settings file " +
               Shown(path) + " is not a key=value setting.\n";
    }
    const std::string setting =
        "\nError. The setting " + Shown(line.key) + "=" + Shown(line.value) + where;
    const KnownSetting* known = FindKnownSetting(line.key);
    if (known == nullptr) return setting + " is not a setting this program reads.\n";
    if (line.value.empty()) return setting + " has no value (leave the key out for its default).\n";
    long number = 0;
    switch (known->kind) {
        case SettingKind::Switch:
            if (!ParseLong(line.value, &number)) {
                return setting + " is not a switch: 0 for off, any other number for on.\n";
            }
            break;
        case SettingKind::Number:
            if (!ParseLong(line.value, &number) || number < known->min || number > known->max) {
                return setting + " is not a number from " + std::to_string(known->min) + " to " +
                       std::to_string(known->max) + ".\n";
            }
            break;
        case SettingKind::SharedMemoryName:
            if (!IsSharedMemoryName(line.value)) {
                return setting + " is not a shared-memory name: \"/\" and then 1 to " +
                       std::to_string(kMaxSharedMemoryNameLength) +
                       " bytes, none of them another \"/\" or a NUL, and neither \".\" nor "
                       "\"..\".\n";
            }
            break;
        case SettingKind::Path:
        case SettingKind::Text:
            break;
    }
    return "";
}

// The values of the file's lines; with `problem`, also its first unusable line (see
// Settings::Problem), read from the same pass.
std::map<std::string, std::string> ParseLines(const std::string& text, const std::string& path,
                                              std::string* problem) {
    std::map<std::string, std::string> values;
    // A file in another encoding (an editor's "Unicode" is UTF-16) is named as such: read as
    // UTF-8, its first line would only give a garbled key.
    if (problem != nullptr && problem->empty()) {
        if (const int line = FirstLineNotUtf8(text)) {
            *problem = "\nError. The settings file " + Shown(path) + " is not UTF-8 text: line " +
                       std::to_string(line) + " holds bytes that are not UTF-8.\n";
        }
    }
    // The mark is no part of the first key.
    const bool marked = text.compare(0, 3, kUtf8ByteOrderMark) == 0;
    ForEachLine(marked ? text.substr(3) : text, [&](const SettingLine& line) {
        if (problem != nullptr && problem->empty()) *problem = LineProblem(line, path);
        if (!line.key.empty()) values[line.key] = line.value;
    });
    return values;
}

}  // namespace

bool IsSharedMemoryName(const std::string& name) {
    // shm_open refuses "." and ".." after the "/", and a NUL would end the name it is given.
    const std::string rest = name.empty() ? "" : name.substr(1);
    return name.size() >= 2 && name.size() <= 1 + kMaxSharedMemoryNameLength && name[0] == '/' &&
           rest.find_first_of(std::string("/\0", 2)) == std::string::npos && rest != "." &&
           rest != "..";
}

const std::vector<KnownSetting>& KnownSettings() {
    static const std::vector<KnownSetting> known = {
        {"Disable1394Enumeration", SettingKind::Switch},
        {"DisableUSBEnumeration", SettingKind::Switch},
        {"DisableGigEEnumeration", SettingKind::Switch},
        {"EnableStrellixEnumeration", SettingKind::Switch},
        {"LoopbackOnly", SettingKind::Switch},
        {"DeviceRoot", SettingKind::Path},
        {"ComPortDir", SettingKind::Path},
        {"IpConfigFile", SettingKind::Path},
        {"UiFile", SettingKind::Path},
        {"GigECameraPort", SettingKind::Number, 1, 65535},
        {"GigEStreamFirstPort", SettingKind::Number, 1, kLastFirstStreamPort},
        {"GigEStreamCounterName", SettingKind::SharedMemoryName},
        {"CipherPassPhrase1", SettingKind::Text},
        {"CipherPassPhrase2", SettingKind::Text},
        {"UpdateWaitBeforeLoaderMs", SettingKind::Number, 0, kMaxWaitSettingMs},
        {"UpdatePollStepMs", SettingKind::Number, 0, kMaxWaitSettingMs},
        {"UpdateRescanAfterMs", SettingKind::Number, 0, kMaxWaitSettingMs},
        {"UpdateVerdictPauseMs", SettingKind::Number, 0, kMaxWaitSettingMs},
    };
    return known;
}

std::map<std::string, std::string> ParseSettings(const std::string& text) {
    return ParseLines(text, "", nullptr);
}

Settings& Settings::Instance() {
    static Settings* settings = new Settings();  // never destroyed: used by static destructors
    return *settings;
}

Settings::Settings() { Reload(); }

std::string Settings::ConfigPath() {
    const char* path = std::getenv("KX2_CONFIG");
    return (path != nullptr && *path != '\0') ? path : kDefaultConfigPath;
}

void Settings::Reload() {
    const std::string path = ConfigPath();
    auto unreadable = [&path](int error) {
        return "\nError. The settings file " + Shown(path) +
               " cannot be read: " + std::strerror(error) + ".\n";
    };
    std::string text, problem;
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        // Only the default file may be absent: a named file that is missing is a mistake.
        const int error = errno;
        const bool absentDefault =
            path == kDefaultConfigPath && (error == ENOENT || error == ENOTDIR);
        if (!absentDefault) problem = unreadable(error);
    } else {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
        if (std::ferror(file)) {
            problem = unreadable(errno);
            text.clear();
        }
        std::fclose(file);
    }
    auto values = ParseLines(text, path, problem.empty() ? &problem : nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    values_ = std::move(values);
    problem_ = std::move(problem);
}

std::string Settings::Problem() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return problem_;
}

std::string Settings::GetString(const std::string& name, const std::string& fallback) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

long Settings::GetNumber(const std::string& name, long fallback) const {
    std::string text = GetString(name);
    if (text.empty()) return fallback;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 0);
    return (end != nullptr && *end == '\0') ? value : fallback;
}

bool Settings::IsSwitchOn(const std::string& name) const {
    std::string text = GetString(name);
    if (text.empty()) return false;
    return GetNumber(name, 1) != 0;
}

std::string Settings::DeviceRoot() const { return GetString("DeviceRoot", "/run/korvex2/devices"); }
std::string Settings::ComPortDir() const { return GetString("ComPortDir"); }
std::string Settings::IpConfigFile() const {
    return GetString("IpConfigFile", "/etc/korvex2/kx2IpConfig.ini");
}
bool Settings::LoopbackOnly() const { return IsSwitchOn("LoopbackOnly"); }
std::string Settings::UiFile() const { return GetString("UiFile"); }

std::string Settings::TempDir() {
    for (const char* name : {"TEMP", "TMPDIR"}) {
        const char* dir = std::getenv(name);
        if (dir != nullptr && *dir != '\0') return dir;
    }
    return "/tmp";
}

}  // namespace kx2platform

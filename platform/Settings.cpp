// Settings file reader.
#include "platform/Settings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kx2platform {

namespace {
std::string Trim(const std::string& s) {
    const char* blanks = " \t\r\n";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}
}  // namespace

std::map<std::string, std::string> ParseSettings(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = Trim(line.substr(0, eq));
        if (key.empty()) continue;
        values[key] = Trim(line.substr(eq + 1));
    }
    return values;
}

Settings& Settings::Instance() {
    static Settings* settings = new Settings();  // never destroyed: used by static destructors
    return *settings;
}

Settings::Settings() { Reload(); }

std::string Settings::ConfigPath() {
    const char* path = std::getenv("KX2_CONFIG");
    return (path != nullptr && *path != '\0') ? path : "/etc/korvex2/korvex2.conf";
}

void Settings::Reload() {
    std::ifstream file(ConfigPath());
    std::stringstream text;
    if (file) text << file.rdbuf();
    auto values = ParseSettings(text.str());
    std::lock_guard<std::mutex> lock(mutex_);
    values_ = std::move(values);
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

// Test support: a private DeviceRoot for one test (a fresh temporary folder and its own settings
// file named by KX2_CONFIG), so tests that create devices can run in parallel.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <string>

#include "platform/Settings.h"
#include "tests/platform/TempFolder.h"

namespace kx2test {

class DeviceRootScope {
  public:
    // `extraSettings` lines ("Key=value\n") are added to the settings file.
    explicit DeviceRootScope(const std::string& extraSettings = "") : folder_("kx2dev.") {
        config_ = folder_.Path("korvex2.conf");
        previous_ = getenv("KX2_CONFIG") != nullptr ? getenv("KX2_CONFIG") : "";
        Write(extraSettings);
    }
    ~DeviceRootScope() {
        if (previous_.empty()) {
            unsetenv("KX2_CONFIG");
        } else {
            setenv("KX2_CONFIG", previous_.c_str(), 1);
        }
        kx2platform::Settings::Instance().Reload();
    }
    // Rewrites the settings file (DeviceRoot kept) and reloads the settings.
    void Write(const std::string& extraSettings) {
        std::ofstream out(config_);
        out << "DeviceRoot=" << Root() << "\n" << extraSettings;
        out.close();
        setenv("KX2_CONFIG", config_.c_str(), 1);
        kx2platform::Settings::Instance().Reload();
    }
    // As Write, with GigE limited to loopback (an IP configuration file holding 127.0.0.1).
    void WriteLoopback(const std::string& extraSettings) {
        std::ofstream(folder_.Path("ip.ini")) << "127.0.0.1\n";
        Write("LoopbackOnly=1\nIpConfigFile=" + folder_.Path("ip.ini") + "\n" + extraSettings);
    }
    std::string Root() const { return folder_.Path("devices"); }
    const std::string& Folder() const { return folder_.Path(); }
    const std::string& ConfigFile() const { return config_; }

  private:
    TempFolder folder_;  // removed with everything in it, after the settings are restored
    std::string config_;
    std::string previous_;
};

}  // namespace kx2test

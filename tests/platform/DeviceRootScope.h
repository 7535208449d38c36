// Test support: a private DeviceRoot for one test (a fresh temporary folder and its own settings
// file named by KX2_CONFIG), so tests that create devices can run in parallel.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/Settings.h"

namespace kx2test {

class DeviceRootScope {
  public:
    // `extraSettings` lines ("Key=value\n") are added to the settings file.
    explicit DeviceRootScope(const std::string& extraSettings = "") {
        std::string pattern = kx2platform::Settings::TempDir() + "/kx2dev.XXXXXX";
        folder_ = mkdtemp(&pattern[0]) != nullptr ? pattern : "";
        config_ = folder_ + "/korvex2.conf";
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
        std::string command = "rm -rf '" + folder_ + "'";
        if (folder_.find("/kx2dev.") != std::string::npos) {
            int ignored = std::system(command.c_str());
            (void)ignored;
        }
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
        std::ofstream(folder_ + "/ip.ini") << "127.0.0.1\n";
        Write("LoopbackOnly=1\nIpConfigFile=" + folder_ + "/ip.ini\n" + extraSettings);
    }
    std::string Root() const { return folder_ + "/devices"; }
    const std::string& Folder() const { return folder_; }
    const std::string& ConfigFile() const { return config_; }

  private:
    std::string folder_;
    std::string config_;
    std::string previous_;
};

}  // namespace kx2test

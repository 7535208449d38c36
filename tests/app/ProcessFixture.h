// Process-level tests of the updater: the real VantrelGUI2 program against a kx2-vcam camera
// process, each test in a private folder with its own settings (loopback only, private device
// root and temporary folder, short waits), packages made by kx2-mkpkg, and the camera's flash and
// memory-channel resets read from the dump kx2-vcam leaves when it stops.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/app/ChildProcess.h"

namespace kx2test {

enum class ProcessBus { GigE, Usb, Ieee1394 };

struct UpdaterRun {
    int exitCode = -1;  // -1: did not end in time
    std::string output;
};

class ProcessFixture : public ::testing::Test {
  protected:
    static constexpr uint32_t kSerial = 4711;
    static constexpr uint32_t kFlashBase = 0xFF000000;
    static constexpr int kFailed = 255;  // the updater's -1 as an exit status

    void SetUp() override;
    void TearDown() override;

    // Starts a camera (serial number kSerial, with a boot monitor unless `monitor` is false) and
    // waits until it is served.
    void StartCamera(ProcessBus bus, const std::vector<std::string>& extra = {},
                     bool monitor = true);
    // Stops it; its flash and reset words can then be read.
    void StopCamera();
    // Runs the updater with these words after the program name; `environment` entries replace
    // the fixture's ("TEMP=..."). `meanwhile` is called now and then while it runs.
    UpdaterRun RunUpdater(const std::vector<std::string>& words,
                          const std::vector<std::string>& environment = {},
                          const std::function<void()>& meanwhile = nullptr);
    // Builds a package from a description with kx2-mkpkg; *image receives the named image.
    std::string BuildPackage(const std::string& descriptionPath, const std::string& packageName,
                             const std::string& imageName, std::vector<uint8_t>* image);
    // The sample package of data/ and its application image.
    std::string SamplePackage(std::vector<uint8_t>* image);

    // After StopCamera: flash bytes at an address, and the reset-word line.
    std::vector<uint8_t> FlashAt(uint32_t address, size_t length) const;
    std::string Resets() const { return resets_; }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::vector<std::string> TemporaryFiles() const;
    // Writes the version file of a maker driver ("NRV1394.sys" ...).
    void SetDriverVersion(const std::string& fileName, const std::string& version);
    static void WriteFile(const std::string& path, const std::string& text);
    static std::vector<uint8_t> ReadFile(const std::string& path);
    // The application image address of the sample package.
    static constexpr uint32_t kAppAddress = 0xFF020000;

  private:
    void WriteSettings();
    std::vector<std::string> Environment() const;

    std::string dir_;
    ProcessBus bus_ = ProcessBus::Usb;
    uint16_t gigePort_ = 0;
    ChildProcess camera_;
    std::vector<uint8_t> flash_;
    std::string resets_;
};

const char* BusName(ProcessBus bus);

}  // namespace kx2test

namespace kx2test {

// The cases every bus runs; each bus's test program instantiates them for its bus.
class ProcessUpdateTest : public ProcessFixture,
                          public ::testing::WithParamInterface<ProcessBus> {};

}  // namespace kx2test

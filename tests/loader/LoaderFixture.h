// A virtual camera with its boot monitor, reached by the loader's link in-process, with the
// loader's and the link's waits shortened; runs loadFirmware and catches its fatal text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/link/BootMonitorLink.h"
#include "app/loader/FirmwareLoader.h"
#include "app/loader/LoaderState.h"
#include "tests/link/VcamLinkBackend.h"
#include "tests/loader/PackageBuilder.h"
#include "vcam/BootMonitor.h"
#include "vcam/CameraModel.h"

namespace kx2test {

constexpr uint32_t kBusInfoLiveness = 0xF0000404;
constexpr uint32_t kBusOptions = 0xF0000408;
constexpr uint32_t kBusVendor = 0xF000040C;

struct LoaderResult {
    int code = -100;
    bool fatal = false;
    std::string text;  // the thrown text
};

// Shortens every wait of the loader and the link (the camera rejoins the bus after 20 ms).
void ShortenLoaderWaits();
// The bus information block a camera carries: max_rec gives the largest payload.
void PokeBusInfo(kx2vcam::CameraModel& camera, uint32_t maxRec = 9);
// Runs loadFirmware with "kx2load" and the arguments.
LoaderResult RunLoader(const std::vector<std::string>& args);

class LoaderFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Re-creates the camera with another monitor configuration.
    void MakeCamera(const kx2vcam::BootMonitorConfig& config);
    std::vector<uint8_t> FlashAt(uint32_t address, uint32_t length) {
        return monitor->GetFlash().Contents(address, length);
    }
    // Waits (bounded) until a restarted camera is back on the bus, as the updater does.
    void WaitForCamera();
    std::string WritePackage(const PackageBuilder& builder, const std::string& name = "fw.zim");

    TempDir dir;
    std::unique_ptr<kx2vcam::CameraModel> camera;
    std::shared_ptr<kx2vcam::BootMonitor> monitor;
    std::shared_ptr<VcamLinkBackend> backend;
};

}  // namespace kx2test

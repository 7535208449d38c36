// Loader test fixture.
#include "tests/loader/LoaderFixture.h"

#include <chrono>
#include <thread>

#include "library/foundation/CameraConstants.h"

namespace kx2test {

// Writes into the shared timing tables that loaderTimings and linkTimings return, so the shortened
// values stay in force for every later test in the process until something sets them again.
void ShortenLoaderWaits() {
    kx2loader::LoaderTimings& t = kx2loader::loaderTimings();
    // The monitor's identity is read again until it is back from a restart: the loader's whole
    // wait stays some seconds, as a loaded machine can run the camera's restart that late.
    t.monitorRetryPauseMs = 20;
    t.armPauseIdleMs = 1;
    t.armPauseBusyMs = 1;
    t.armAttempts = 20;
    t.jumpPollLongMs = 3;
    t.jumpPollShortMs = 3;
    // Zero pauses leave the erase polling and the EEPROM reads and writes with no sleep at all
    // between steps.
    t.erasePollMs = 0;
    t.eepromReadPauseMs = 0;
    t.eepromWritePauseMs = 0;
    kx2link::LinkTimings& l = kx2link::linkTimings();
    l.reconnectPauseMs = 10;
    l.closeRetryPauseMs = 1;
    l.blockFallbackPauseMs = 0;
}

// Writes three quadlets of register space; maxRec is cut to four bits and moved to bits 12 to 15,
// so the default 9 gives 0x9000, and the vendor quadlet holds the maker's vendor id above a low
// byte of 0x01.
void PokeBusInfo(kx2vcam::CameraModel& camera, uint32_t maxRec) {
    camera.PokeQuadlet(kx2vcam::CameraModel::kRegisterSpace, kBusInfoLiveness, 0x31333934);
    camera.PokeQuadlet(kx2vcam::CameraModel::kRegisterSpace, kBusOptions, (maxRec & 0xF) << 12);
    camera.PokeQuadlet(kx2vcam::CameraModel::kRegisterSpace, kBusVendor,
                       kx2shared::kMakerVendorId << 8 | 0x01);
}

// The argv pointers point into words, which lives until the call returns; the result code keeps
// -100 when the loader throws, and only thrown const char* text is caught here.
LoaderResult RunLoader(const std::vector<std::string>& args) {
    std::vector<std::string> words = {"kx2load"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    LoaderResult result;
    try {
        result.code = loadFirmware(int(words.size()), argv.data());
    } catch (const char* text) {
        result.fatal = true;
        result.text = text;
    }
    return result;
}

// Clearing both callbacks first keeps one left by an earlier test from firing during this one.
void LoaderFixture::SetUp() {
    ShortenLoaderWaits();
    progressCallback = nullptr;
    warningCallback = nullptr;
    MakeCamera(kx2vcam::BootMonitorConfig());
}

void LoaderFixture::MakeCamera(const kx2vcam::BootMonitorConfig& config) {
    // The old monitor's background work is joined before the monitor and camera are replaced, so
    // no background step touches a camera that is being destroyed.
    if (monitor) monitor->JoinBackground();
    monitor.reset();
    camera = std::make_unique<kx2vcam::CameraModel>();
    camera->SetSerialNumber(config.serialNumber);
    PokeBusInfo(*camera);
    monitor = kx2vcam::BootMonitor::Install(*camera, config);
    backend = std::make_shared<VcamLinkBackend>();
    backend->AddCamera(camera.get());
    // The new backend replaces the link's previous one, so the loader's link reaches only this
    // camera.
    kx2link::vlk_set_backend(backend);
}

void LoaderFixture::TearDown() {
    progressCallback = nullptr;
    warningCallback = nullptr;
    // The backend is detached before the camera is freed, so the link cannot reach the destroyed
    // camera.
    kx2link::vlk_set_backend(nullptr);
    if (monitor) monitor->JoinBackground();
    monitor.reset();
    camera.reset();
}

// Polls every 2 ms for up to ten seconds; the final ASSERT fails the test if the camera never
// answers.
void LoaderFixture::WaitForCamera() {
    monitor->JoinBackground();
    // Generous: the rejoin comes after a few milliseconds, unless the machine is very busy.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!camera->IsAnswering() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(camera->IsAnswering());
}

std::string LoaderFixture::WritePackage(const PackageBuilder& builder, const std::string& name) {
    std::string path = dir.Path(name);
    // EXPECT rather than ASSERT, so the path is returned and the test goes on even if the write
    // failed.
    EXPECT_TRUE(builder.Write(path));
    return path;
}

}  // namespace kx2test

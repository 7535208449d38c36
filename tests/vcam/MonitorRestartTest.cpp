// A boot monitor that restarts on an acknowledged jump, seen from the 1394 driver's wire: the
// host brackets every access between two reads of the bus generation, and the camera's restart
// (far slower than that on a real camera) must not reset the bus inside the bracket, however
// late the host's second read comes; yet from the acknowledgement on the camera answers nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "library/foundation/CameraConstants.h"
#include "platform/ByteOrder.h"
#include "platform/DriverIo.h"
#include "tests/platform/DeviceRootScope.h"
#include "vcam/DriverFace.h"
#include "vcam/VirtualCamera.h"

using kx2platform::DriverHandle;
namespace WinError = kx2platform::WinError;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kAsyncRead = 0x222008;
constexpr uint32_t kAsyncWrite = 0x22200C;
constexpr uint32_t kGetGeneration = 0x222068;
constexpr uint32_t kRomBase = 0xF0000400;
constexpr uint32_t kStateWord = 0xF3000000;
constexpr uint32_t kJumpRegister = 0xF3000060;

uint32_t Send(const std::string& path, uint32_t code, std::vector<uint8_t> in,
              std::vector<uint8_t>* out) {
    auto h = DriverHandle::Open(path, nullptr);  // the host opens the device for each request
    if (!h) return WinError::kFileNotFound;
    out->assign(64, 0);
    uint32_t returned = 0;
    uint32_t error = h->Ioctl(code, in.data(), uint32_t(in.size()), out->data(),
                              uint32_t(out->size()), &returned);
    out->resize(returned);
    return error;
}

uint32_t WriteQuadlet(const std::string& path, uint16_t node, uint32_t address, uint32_t value) {
    std::vector<uint8_t> in(36 + 4, 0), out;
    kx2platform::StoreLe32(&in[4], 1);
    kx2platform::StoreLe16(&in[8], node);
    kx2platform::StoreLe16(&in[12], 0xFFFF);
    kx2platform::StoreLe32(&in[16], address);
    kx2platform::StoreLe32(&in[20], 4);
    kx2platform::StoreBe32(&in[36], value);
    return Send(path, kAsyncWrite, in, &out);
}

uint32_t ReadQuadlet(const std::string& path, uint16_t node, uint32_t address) {
    std::vector<uint8_t> in(36 + 4, 0), out;
    kx2platform::StoreLe16(&in[8], node);
    kx2platform::StoreLe16(&in[12], 0xFFFF);
    kx2platform::StoreLe32(&in[16], address);
    kx2platform::StoreLe32(&in[20], 4);
    return Send(path, kAsyncRead, in, &out);
}

uint32_t ReadGeneration(const std::string& path) {
    std::vector<uint8_t> out;
    EXPECT_EQ(Send(path, kGetGeneration, {}, &out), WinError::kSuccess);
    return out.size() >= 4 ? kx2platform::LoadLe32(&out[0]) : 0xFFFFFFFF;
}

template <typename Condition>
bool WaitFor(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

struct Case {
    const char* name;
    int kind;         // 3: a bus of camera nodes; 0: the camera is the device
    bool hostChecks;  // the host reads the generation after the jump (it always does on 1394)
};

// A camera with a boot monitor behind a driver face of the case's kind.
class MonitorRestart : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        kx2vcam::FullCameraOptions options;
        options.serialNumber = 0x4711;
        options.monitor = true;
        std::string error;
        camera = kx2vcam::MakeFullCamera(options, &error);
        ASSERT_NE(camera, nullptr) << error;
        kx2vcam::DriverFaceOptions faceOptions;
        faceOptions.kind = GetParam().kind;
        face = kx2vcam::DriverFace::Create({camera->model}, faceOptions, &error);
        ASSERT_NE(face, nullptr) << error;
        path = face->Path();
        node = GetParam().kind == 3 ? 0xFFC0 : 0;
    }

    kx2test::DeviceRootScope root;  // made first, gone last
    std::unique_ptr<kx2vcam::FullCamera> camera;
    std::unique_ptr<kx2vcam::DriverFace> face;
    std::string path;
    uint16_t node = 0;
};

TEST_P(MonitorRestart, RestartResetsTheBusOnlyAfterTheHostsTransaction) {
    const Case c = GetParam();
    const int leaveAfterMs = camera->monitor->Config().leaveAfterMs;

    ASSERT_EQ(WriteQuadlet(path, node, kStateWord, kx2shared::kMonitorArmedWord),
              WinError::kSuccess);
    const uint32_t before = ReadGeneration(path);
    ASSERT_EQ(WriteQuadlet(path, node, kJumpRegister, 0), WinError::kSuccess);
    if (c.hostChecks) {
        // A host held up well beyond the camera's leave delay, as on a loaded machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * leaveAfterMs));
        EXPECT_EQ(ReadGeneration(path), before) << "the restart reset the bus mid-transaction";
        EXPECT_EQ(camera->monitor->RestartCount(), 1);
    }
    // The restart still comes, and the camera returns.
    EXPECT_TRUE(WaitFor([&] { return face->Generation() != before; }));
    camera->monitor->JoinBackground();
    EXPECT_TRUE(WaitFor([&] { return camera->model->IsPresent(); }));
}

// A camera stops answering the moment it acknowledges a restart, however late its restart's
// work runs: its driver finds it gone, as a camera unplugged, before the bus has seen it leave,
// and it answers again only once it has left and come back.
TEST_P(MonitorRestart, AnAcknowledgedRestartSilencesTheCameraAtOnce) {
    const Case c = GetParam();

    camera->monitor->HoldRestarts(kx2vcam::BootMonitor::kUntilReleased);
    ASSERT_EQ(WriteQuadlet(path, node, kStateWord, kx2shared::kMonitorArmedWord),
              WinError::kSuccess);
    const uint32_t before = ReadGeneration(path);
    ASSERT_EQ(WriteQuadlet(path, node, kJumpRegister, 0), WinError::kSuccess);
    if (c.hostChecks) {
        EXPECT_EQ(ReadGeneration(path), before);
    }
    for (uint32_t address : {kRomBase, kStateWord}) {
        EXPECT_EQ(ReadQuadlet(path, node, address), WinError::kFileNotFound) << std::hex << address;
    }
    EXPECT_EQ(WriteQuadlet(path, node, kStateWord, kx2shared::kMonitorArmedWord),
              WinError::kFileNotFound);
    EXPECT_EQ(ReadGeneration(path), before) << "the bus saw the camera leave before its restart";

    camera->monitor->ReleaseRestarts();
    EXPECT_TRUE(WaitFor([&] { return face->Generation() != before; }));
    camera->monitor->JoinBackground();
    EXPECT_TRUE(WaitFor([&] {
        const std::string now = face->Path();
        return !now.empty() && ReadQuadlet(now, node, kStateWord) == WinError::kSuccess;
    }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, MonitorRestart,
                         ::testing::Values(Case{"NodeBus", 3, true}, Case{"Device", 0, true},
                                           Case{"HostNeverChecks", 3, false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

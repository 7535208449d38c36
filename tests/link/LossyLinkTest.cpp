// Updates over a lossy GigE network: the virtual camera acts on every request but leaves the
// answer of every Nth one unsent. The loader runs through the camera library's C interface over
// UDP on loopback, with the real 200 ms answer deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "app/link/BootMonitorLink.h"
#include "app/link/LibraryLinkBackend.h"
#include "library/camera/BusMaster.h"
#include "tests/blocks/InfoTestRom.h"
#include "tests/camera/ListedCamera.h"
#include "tests/foundation/GigETestNetwork.h"
#include "tests/link/CountingLinkBackend.h"
#include "tests/loader/LoaderFixture.h"
#include "tests/platform/DeviceRootScope.h"
#include "vcam/Profiles.h"

namespace kx2test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kSerial = 4711;
constexpr uint32_t kAppAddress = 0xFF020000;
constexpr uint32_t kRam = 0x10000;
// An answer well within the 200 ms time-out, yet slow enough that an earlier request's late
// answer would arrive while it is awaited.
constexpr int kSlowAnswerMs = 150;

class LossyLinkTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        ShortenLoaderWaits();
        kx2link::linkTimings().reconnectPauseMs = 100;
        kx2link::vlk_set_backend(nullptr);              // the library's C interface
        Korvex2::BusMaster::SetWaitLimits(15000ms, 5000ms);
        const bool gvcp = GetParam();
        model_ = &network_.AddCamera(gvcp);
        kx2vcam::ApplyProfile(*model_, *kx2vcam::FindProfile("Pressane"));
        Korvex2::test::RomOptions rom;
        rom.serial = kSerial;
        Korvex2::test::PokeRom(*model_, rom);
        kx2vcam::BootMonitorConfig config;
        config.serialNumber = kSerial;
        monitor_ = kx2vcam::BootMonitor::Install(*model_, config);
        kx2vcam::NetworkIdentity identity;
        if (gvcp) {
            kx2vcam::ApplyBootstrapRegisters(*model_, identity);
        } else {
            kx2vcam::ApplyNativeNetworkRegisters(*model_, identity);
        }
        network_.Configure("DeviceRoot=" + settings_.Root() + "\nEnableStrellixEnumeration=1\n");
        ASSERT_TRUE(listed_.Wait(
            kSerial, gvcp ? Korvex2::InterfaceType::GigE : Korvex2::InterfaceType::Ieee1394));
    }
    void TearDown() override {
        network_.Face(0).LoseEveryNthAnswer(0);
        network_.Face(0).DelayEveryNthAnswer(0, 0);
        kx2link::vlk_set_backend(nullptr);
        if (monitor_) monitor_->JoinBackground();
    }

    // Writes a package holding one application image of noise for kAppAddress.
    void WriteAppPackage(std::vector<uint8_t>* app, std::string* path) {
        ImageSpec spec;
        spec.bodyLength = 12000;
        spec.noise = true;
        *app = BuildImage(spec);
        *path = dir_.Path("fw.zim");
        ASSERT_TRUE(PackageBuilder()
                        .FileList("[FileList]\nff020000 10001:ffffffff app.bin\n")
                        .Entry("app.bin", *app)
                        .Write(*path));
    }

    kx2test::DeviceRootScope settings_;  // made first, gone last
    gigetest::VirtualNetwork network_;
    // Held for the test, as the updater holds its own while the loader runs: the loader's camera
    // search and its reconnects find the camera in this bus master's list.
    ListedCamera listed_;
    // `count` bytes of the camera's monitor memory as the link presents them (each quadlet's
    // bytes as the wire carries them, least significant first).
    std::vector<uint8_t> CameraBytes(uint32_t address, uint32_t count) {
        std::vector<uint8_t> bus(count), bytes(count);
        EXPECT_EQ(model_->Read(0xD001, address, bus.data(), count), kx2vcam::Access::Ok);
        for (uint32_t i = 0; i < count; ++i) bytes[i] = bus[(i & ~3u) + 3 - (i & 3)];
        return bytes;
    }

    kx2vcam::CameraModel* model_ = nullptr;
    std::shared_ptr<kx2vcam::BootMonitor> monitor_;
    TempDir dir_;
};

// Every 50th answer lost from the first request of the run on: the update ends with success and
// the flash holds the image byte for byte. (Connecting the camera is not retried: from the start
// of a run it needs some 20 answers in a row, which every 50th lost leaves it.)
TEST_P(LossyLinkTest, UpdateSurvivesLostAnswersAndFlashIsRight) {
    std::vector<uint8_t> app;
    std::string path;
    ASSERT_NO_FATAL_FAILURE(WriteAppPackage(&app, &path));
    network_.Face(0).LoseEveryNthAnswer(50);
    LoaderResult r = RunLoader({"-R4711", "-U", "-P", "-B", path});
    network_.Face(0).LoseEveryNthAnswer(0);
    EXPECT_GT(network_.Face(0).AnswersLost(), 5u);
    ASSERT_FALSE(r.fatal) << r.text;
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(monitor_->GetFlash().Contents(kAppAddress, uint32_t(app.size())), app);
}

// Every 50th answer comes 260 ms late, after the request's time-out: the update ends with the
// flash byte for byte right, or reports failure.
TEST_P(LossyLinkTest, UpdateWithLateAnswersEndsRightOrFails) {
    std::vector<uint8_t> app;
    std::string path;
    ASSERT_NO_FATAL_FAILURE(WriteAppPackage(&app, &path));
    network_.Face(0).DelayEveryNthAnswer(50, 260);
    LoaderResult r = RunLoader({"-R4711", "-U", "-P", "-B", path});
    network_.Face(0).DelayEveryNthAnswer(0, 0);
    EXPECT_GT(network_.Face(0).AnswersDelayed(), 5u);
    if (r.code == 0 && !r.fatal) {
        EXPECT_EQ(monitor_->GetFlash().Contents(kAppAddress, uint32_t(app.size())), app);
    }
}

// An answer that comes after its request's time-out, however late up to twice the time-out,
// never passes for the answer of a later request: every read reported done returns the camera's
// bytes, and every write reported done is in the camera's memory.
TEST_P(LossyLinkTest, LateAnswersNeverPassForALaterRequests) {
    enum Sequence { ReadAgain, UnalignedWriteAfterLateRead, WriteAfterLateReadAnswer };
    const char* names[] = {"read again", "unaligned write after a late read",
                           "write after a late read answer"};
    kx2link::LinkContext* link = kx2link::vlk_init(0, "4711");
    ASSERT_NE(link, nullptr);
    kx2vcam::GigEFace& face = network_.Face(0);
    uint8_t seed = 0;
    for (Sequence sequence : {ReadAgain, UnalignedWriteAfterLateRead, WriteAfterLateReadAnswer}) {
        for (int lateMs : {210, 260, 400}) {
            SCOPED_TRACE(std::string(names[sequence]) + ", " + std::to_string(lateMs) + " ms late");
            const uint32_t size = sequence == ReadAgain ? 64 : 4;
            std::vector<uint8_t> before(size), after(size), got(size);
            for (uint32_t i = 0; i < size; ++i) {
                before[i] = uint8_t(++seed * 13);
                after[i] = uint8_t(~before[i]);
            }
            ASSERT_TRUE(kx2link::vlk_write_mem(link, kRam, before.data(), size));
            face.DelayNextAnswers(1, lateMs);
            EXPECT_TRUE(kx2link::vlk_read_mem(link, kRam, got.data(), size));
            EXPECT_EQ(got, before);
            if (sequence == WriteAfterLateReadAnswer) {
                // The write's request never reaches the camera's memory.
                model_->DropNext(1);
            }
            EXPECT_TRUE(kx2link::vlk_write_mem(link, kRam, after.data(), size));
            if (sequence == ReadAgain) {
                for (int i = 0; i < 2; ++i) {
                    face.DelayNextAnswers(1, kSlowAnswerMs);
                    EXPECT_TRUE(kx2link::vlk_read_mem(link, kRam, got.data(), size));
                    EXPECT_EQ(got, after) << "read " << i;
                }
            } else if (sequence == UnalignedWriteAfterLateRead) {
                // Each byte's read-modify-write reads its quadlet with a slow answer.
                for (uint32_t offset : {1u, 2u}) {
                    after[offset] = uint8_t(0xA0 + offset);
                    face.DelayNextAnswers(1, kSlowAnswerMs);
                    EXPECT_TRUE(kx2link::vlk_write_mem(link, kRam + offset, &after[offset], 1));
                }
            }
            EXPECT_EQ(CameraBytes(kRam, size), after);
        }
    }
    kx2link::vlk_close();
}

// The camera that the progress report cuts off: from the report of the write's progress past
// its half on, no answer comes back at all.
kx2vcam::GigEFace* cutOffFace = nullptr;
int CutOffAtHalfTheWrite(const char* action, unsigned, unsigned, unsigned localPercent) {
    if (cutOffFace != nullptr && std::string(action) == "write" && localPercent >= 50) {
        cutOffFace->LoseEveryNthAnswer(1);
    }
    return 0;
}

// A link that dies in the middle of the write ends the update with a failure, and the image is
// left unusable: its first eight bytes, written last, are still erased.
TEST_P(LossyLinkTest, AnUpdateCutOffMidWriteFails) {
    std::vector<uint8_t> app;
    std::string path;
    ASSERT_NO_FATAL_FAILURE(WriteAppPackage(&app, &path));
    cutOffFace = &network_.Face(0);
    progressCallback = CutOffAtHalfTheWrite;
    LoaderResult r = RunLoader({"-R4711", "-U", "-P", "-B", path});
    progressCallback = nullptr;
    cutOffFace = nullptr;
    network_.Face(0).LoseEveryNthAnswer(0);
    EXPECT_TRUE(r.fatal);
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(r.text.rfind("FF020000: data write failed: ", 0), 0u) << r.text;
    EXPECT_EQ(monitor_->GetFlash().Contents(kAppAddress, 8), std::vector<uint8_t>(8, 0xFF));
}

// Once the link is open, a transfer whose answer is lost is sent again on the same context: the
// connection that a rebuilt context needs (some 20 requests that must all be answered) would not
// get through a loss this dense.
TEST_P(LossyLinkTest, LostAnswersCostNoRebuild) {
    auto backend = std::make_shared<CountingBackend>();
    kx2link::vlk_set_backend(backend);
    kx2link::LinkContext* link = kx2link::vlk_init(0, "4711");
    ASSERT_NE(link, nullptr);
    std::vector<uint8_t> data(4096);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
    network_.Face(0).LoseEveryNthAnswer(10);
    EXPECT_TRUE(kx2link::vlk_write_mem(link, kRam, data.data(), uint32_t(data.size())));
    std::vector<uint8_t> back(data.size());
    EXPECT_TRUE(kx2link::vlk_read_mem(link, kRam, back.data(), uint32_t(back.size())));
    network_.Face(0).LoseEveryNthAnswer(0);
    EXPECT_GE(network_.Face(0).AnswersLost(), 5u);
    EXPECT_EQ(back, data);
    EXPECT_EQ(backend->created, 1);
    kx2link::vlk_close();
}

INSTANTIATE_TEST_SUITE_P(Protocols, LossyLinkTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Gvcp" : "NativeOnly");
                         });

}  // namespace
}  // namespace kx2test

// Who waits for whom around a stream: a start and a disconnect from another camera's image
// callback never interleave; a stop or disconnect on an ordinary thread returns only once the
// camera's callbacks have ended, even when another callback stopped the stream first; a
// callback that restarts its own stream over and over leaves no thread behind; and the
// camera's one stream is given back only once ISO_EN is off. Virtual cameras stream over the
// driver stand-in or over UDP on loopback; every scenario runs under a watchdog.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "library/camera/BusManager.h"
#include "library/camera/BusMaster.h"
#include "library/camera/Camera.h"
#include "library/foundation/CamDrvRecords.h"
#include "library/foundation/HALDeviceRecord.h"
#include "platform/ByteOrder.h"
#include "tests/camera/CallbackScenarios.h"
#include "tests/camera/StreamingCameraFixture.h"
#include "tests/foundation/GigETestNetwork.h"
#include "tests/platform/TempFolder.h"
#include "vcam/ConfigRom.h"
#include "vcam/GigEStream.h"
#include "vcam/Profiles.h"

namespace Korvex2 {
namespace {

using namespace std::chrono_literals;
using test::Reaction;

constexpr uint32_t kSerials[2] = {0x00CA9721, 0x00CA9722};
constexpr uint32_t kIsoEnable = 0xF0F00614;
// Long enough for a stop on another thread to be well under way.
constexpr auto kSettle = 50ms;

using test::Bus;
using test::BusName;
using test::WithinWatchdog;

// Rounds of a sweep: each round connects anew, which a sanitizer makes slow.
constexpr int SweepRounds(int plain) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static_cast<void>(plain);
    return 8;
#else
    return plain;
#endif
}

// Waits without sleeping, so that delays below the scheduler's tick stay what they say.
void SpinFor(std::chrono::microseconds delay) {
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Two virtual cameras streaming 640x480 Y 8 frames every 3 ms on one bus, and a bus manager.
class TwoStreamingCameras : public ::testing::Test {
  protected:
    void Serve(Bus bus) {
        BusMaster::SetWaitLimits(15000ms, 5000ms);
        for (int i = 0; i < 2; ++i) {
            kx2vcam::ConfigRomContents rom;
            rom.serialNumber = kSerials[i];
            rom.modelName = "Turn Cam";
            if (bus == Bus::GigE) {
                ASSERT_NO_FATAL_FAILURE(test::ServeStreamingGigECamera(
                    network_, i, rom, &models_[i], &gigeStreams_[i]));
            } else {
                driverModels_[i] = kx2vcam::MakeVirtualCamera(rom);
                models_[i] = driverModels_[i].get();
                ASSERT_NO_FATAL_FAILURE(test::ServeStreamingCamera(
                    driverModels_[i], bus == Bus::Usb ? 4 : 3, root_.Root(), &faces_[i],
                    &driverStreams_[i], "camera" + std::to_string(i)));
            }
            modes_[i] = std::make_unique<kx2vcam::VideoModeRegisters>(*models_[i]);
        }
        if (bus == Bus::GigE) {
            network_.Configure("DeviceRoot=" + root_.Root() + "\n");
        } else {
            root_.WriteLoopback(bus == Bus::Usb ? "DisableGigEEnumeration=1\n"
                                                : "DisableGigEEnumeration=1\n"
                                                  "DisableUSBEnumeration=1\n");
        }
        busManager_ = std::make_unique<BusManager>();
    }
    void TearDown() override {
        busManager_.reset();
        for (int i = 0; i < 2; ++i) {
            gigeStreams_[i].reset();
            driverStreams_[i].reset();
            faces_[i].reset();
        }
    }

    // A new Camera connected to camera i.
    std::unique_ptr<Camera> Connected(int i) {
        NRVGuid guid;
        EXPECT_EQ(busManager_->GetCameraFromSerialNumber(kSerials[i], &guid), ErrorType::Ok);
        auto camera = std::make_unique<Camera>();
        const Error error = camera->Connect(&guid);
        EXPECT_EQ(error, ErrorType::Ok) << error.GetDescription();
        return camera;
    }
    uint32_t IsoEnable(int i) { return models_[i]->PeekQuadlet(0xFFFF, kIsoEnable); }

    kx2test::DeviceRootScope root_;  // made first, gone last
    gigetest::VirtualNetwork network_;
    std::shared_ptr<kx2vcam::CameraModel> driverModels_[2];
    kx2vcam::CameraModel* models_[2] = {nullptr, nullptr};
    std::unique_ptr<kx2vcam::VideoModeRegisters> modes_[2];
    std::unique_ptr<kx2vcam::DriverFace> faces_[2];
    std::unique_ptr<kx2vcam::DriverStream> driverStreams_[2];
    std::unique_ptr<kx2vcam::GigEStream> gigeStreams_[2];
    std::unique_ptr<BusManager> busManager_;
};

// ---- a start meeting a disconnect from another camera's callback ----

class StartMeetsDisconnectTest : public TwoStreamingCameras,
                                 public ::testing::WithParamInterface<Bus> {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Serve(GetParam())); }

    // How long a start of X takes here, so that a sweep covers it; X is left streaming.
    static std::chrono::microseconds TimeAStart(Camera* x) {
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(x->StartCapture(nullptr, nullptr), ErrorType::Ok);
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - before);
    }

    struct Meeting {
        Error started;
        Error disconnected;
    };
    // This thread starts X while Y's callback disconnects X `delay` after the start was let go.
    static Meeting StartMeetingADisconnect(Camera* x, Camera* y, std::chrono::microseconds delay) {
        Meeting meeting;
        test::Signal go;
        Reaction reaction;
        reaction.act = [&go, &meeting, x, delay] {
            if (!test::AwaitStep(go, "the start of X")) return;
            SpinFor(delay);
            meeting.disconnected = x->Disconnect();
        };
        WithinWatchdog("a start meeting a disconnect", [&] {
            ASSERT_TRUE(test::StartReacting(y, &reaction));
            ASSERT_TRUE(test::AwaitStep(reaction.entered, "Y's callback"));
            go.Raise();
            meeting.started = x->StartCapture(nullptr, nullptr);
            ASSERT_TRUE(test::AwaitStep(reaction.done, "Y's callback disconnecting X"));
            EXPECT_EQ(y->StopCapture(), ErrorType::Ok);
        });
        return meeting;
    }
};

// X = camera 0, Y = camera 1. This thread starts X while Y's callback disconnects X, the
// disconnect swept from before the start to past its end. Whichever comes first, nothing of X's
// stream is left: no stream claim, no ISO_EN, and X's Camera goes without touching freed
// buffers.
TEST_P(StartMeetsDisconnectTest, NoRoundLeavesAStreamBehind) {
    constexpr int kRounds = SweepRounds(24);
    std::chrono::microseconds startTakes{0};
    {
        std::unique_ptr<Camera> x = Connected(0);
        startTakes = TimeAStart(x.get());
        ASSERT_EQ(x->StopCapture(), ErrorType::Ok);
    }
    std::unique_ptr<Camera> y = Connected(1);
    std::unique_ptr<Camera> other = Connected(0);  // another object on X's camera
    int startedFirst = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const auto delay = startTakes * 5 * round / (4 * kRounds);
        std::unique_ptr<Camera> x = Connected(0);
        ASSERT_TRUE(x && x->IsConnected());
        const auto [started, disconnected] = StartMeetingADisconnect(x.get(), y.get(), delay);
        if (started == ErrorType::Ok) ++startedFirst;
        EXPECT_EQ(disconnected, ErrorType::Ok) << disconnected.GetDescription();
        EXPECT_FALSE(x->IsConnected());
        EXPECT_EQ(IsoEnable(0), 0u);
        // Nothing holds the camera's stream: another object streams on it.
        WithinWatchdog("another object's start", [&] {
            const Error error = other->StartCapture(nullptr, nullptr);
            EXPECT_EQ(error, ErrorType::Ok) << error.GetDescription();
            if (error == ErrorType::Ok) {
                EXPECT_EQ(other->StopCapture(), ErrorType::Ok);
            }
        });
        x.reset();
    }
    std::printf("a start of X takes %lld us; it came first in %d of %d rounds\n",
                static_cast<long long>(startTakes.count()), startedFirst, kRounds);
}

// The same meeting, for what the start answers. The disconnect's moment is swept across the
// start more finely: the start either runs whole (0, and the disconnect then ends its stream
// cleanly) or comes after the disconnect and is refused as any start of a disconnected camera
// is; it never fails half-way, its camera taken from under it between its check and its end.
TEST_P(StartMeetsDisconnectTest, StartIsAllOrNothing) {
    constexpr int kRounds = SweepRounds(96);
    ErrorType refusal = ErrorType::Ok;
    std::chrono::microseconds startTakes{0};
    {
        std::unique_ptr<Camera> x = Connected(0);
        startTakes = TimeAStart(x.get());
        ASSERT_EQ(x->Disconnect(), ErrorType::Ok);
        refusal = x->StartCapture(nullptr, nullptr).GetType();
        ASSERT_NE(refusal, ErrorType::Ok);
    }
    std::unique_ptr<Camera> y = Connected(1);
    int whole = 0, refused = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const auto delay = startTakes * round / kRounds;
        std::unique_ptr<Camera> x = Connected(0);
        ASSERT_TRUE(x && x->IsConnected());
        const auto [started, disconnected] = StartMeetingADisconnect(x.get(), y.get(), delay);
        whole += started == ErrorType::Ok;
        refused += started == refusal;
        EXPECT_TRUE(started == ErrorType::Ok || started == refusal)
            << "the start failed half-way: " << static_cast<int>(started.GetType()) << " "
            << started.GetDescription();
        EXPECT_EQ(disconnected, ErrorType::Ok) << disconnected.GetDescription();
        EXPECT_EQ(IsoEnable(0), 0u);
    }
    std::printf("a start of X takes %lld us; of %d starts %d ran whole, %d were refused (%d)\n",
                static_cast<long long>(startTakes.count()), kRounds, whole, refused,
                static_cast<int>(refusal));
}

INSTANTIATE_TEST_SUITE_P(Buses, StartMeetsDisconnectTest, ::testing::Values(Bus::Usb, Bus::GigE),
                         BusName);

// ---- what a stop on an ordinary thread waits for ----

class CallbackDrainTest : public TwoStreamingCameras {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Serve(Bus::Usb)); }
};

// On IEEE-1394, whose starts are the quickest to make.
class RestartTest : public TwoStreamingCameras {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Serve(Bus::Ieee1394)); }
};

// A callback that stays inside for a while at every image and tells whether it is inside.
struct Lingering {
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    test::Signal entered;
};

void LingerInside(Image*, void* data) {
    auto* lingering = static_cast<Lingering*>(data);
    lingering->inside = true;
    lingering->calls.fetch_add(1);
    lingering->entered.Raise();
    std::this_thread::sleep_for(kSettle);
    lingering->inside = false;
}

// X's callback stops Y while Y's callback runs; that stop waits for nothing. This thread then
// stops or disconnects Y: it finds nothing to stop (32) or a stopped stream, and still returns
// only once Y's callback has ended, after which none begins.
TEST_F(CallbackDrainTest, StopOrDisconnectOutwaitsTheCallbackAnotherCallbackLeftRunning) {
    constexpr int kRounds = 6;
    std::unique_ptr<Camera> x = Connected(0);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const bool disconnect = round % 2 == 1;
        std::unique_ptr<Camera> y = Connected(1);
        Camera* target = y.get();
        Lingering lingering;
        Reaction reaction;
        Error stoppedFromX;
        reaction.act = [&lingering, &stoppedFromX, target] {
            if (!test::AwaitStep(lingering.entered, "Y's callback")) return;
            stoppedFromX = target->StopCapture();
        };
        WithinWatchdog("a stop after another callback's stop", [&] {
            ASSERT_EQ(y->StartCapture(&LingerInside, &lingering), ErrorType::Ok);
            ASSERT_TRUE(test::StartReacting(x.get(), &reaction));
            ASSERT_TRUE(test::AwaitStep(reaction.done, "X's callback stopping Y"));
            EXPECT_EQ(stoppedFromX, ErrorType::Ok) << stoppedFromX.GetDescription();
            const bool insideBefore = lingering.inside;
            const Error result = disconnect ? y->Disconnect() : y->StopCapture();
            EXPECT_FALSE(lingering.inside)
                << "a callback of Y still ran when the " << (disconnect ? "disconnect" : "stop")
                << " returned" << (insideBefore ? " (it ran when the call began)" : "");
            if (disconnect) {
                EXPECT_EQ(result, ErrorType::Ok) << result.GetDescription();
            } else {
                EXPECT_EQ(result, ErrorType::IsochNotStarted) << result.GetDescription();
            }
            const int calls = lingering.calls;
            std::this_thread::sleep_for(2 * kSettle);
            EXPECT_EQ(lingering.calls.load(), calls) << "a callback of Y began after the call";
            EXPECT_EQ(x->StopCapture(), ErrorType::Ok);
        });
        EXPECT_EQ(IsoEnable(1), 0u);
    }
}

// Two ordinary threads stop Y at once while its callback runs: the one that finds nothing left to
// stop returns no sooner than the one that stopped it, both once the callback has ended.
TEST_F(CallbackDrainTest, TwoStopsAtOnceBothOutwaitTheCallback) {
    constexpr int kRounds = 4;
    std::unique_ptr<Camera> y = Connected(1);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        Lingering lingering;
        WithinWatchdog("two stops at once", [&] {
            ASSERT_EQ(y->StartCapture(&LingerInside, &lingering), ErrorType::Ok);
            ASSERT_TRUE(test::AwaitStep(lingering.entered, "Y's callback"));
            std::promise<void> go;
            std::shared_future<void> ready = go.get_future().share();
            std::future<bool> stops[2];
            for (auto& stop : stops) {
                stop = std::async(std::launch::async, [&y, &lingering, ready] {
                    ready.wait();
                    y->StopCapture();
                    return !lingering.inside;
                });
            }
            go.set_value();
            for (auto& stop : stops) EXPECT_TRUE(stop.get()) << "a stop returned during a callback";
        });
    }
}

// The threads of this process and the lines of its memory map, as the kernel lists them.
struct ProcessShape {
    int threads = 0;
    int mappings = 0;
};

ProcessShape ShapeNow() {
    ProcessShape shape;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) shape.threads = std::atoi(line.c_str() + 8);
    }
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) ++shape.mappings;
    return shape;
}

// What the restarting callback did; written on the image-event thread.
struct Restarter {
    Camera* camera = nullptr;
    int wanted = 0;
    std::atomic<bool> enough{false};  // set by the test: no more restarts
    std::atomic<int> restarts{0};
    std::atomic<int> failures{0};
    std::atomic<bool> finished{false};
};

void RestartFromCallback(Image*, void* data) {
    auto* restarter = static_cast<Restarter*>(data);
    if (restarter->finished.load()) return;
    if (restarter->enough.load()) {
        restarter->finished = true;
        return;
    }
    const bool stopped = restarter->camera->StopCapture() == ErrorType::Ok;
    const bool started =
        stopped && restarter->camera->StartCapture(&RestartFromCallback, data) == ErrorType::Ok;
    if (!started) {
        restarter->failures.fetch_add(1);
        restarter->finished = true;
        return;
    }
    if (restarter->restarts.fetch_add(1) + 1 == restarter->wanted) restarter->finished = true;
}

TEST_F(RestartTest, RestartsFromTheCallbackLeaveNoThreadBehind) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Each restart costs many times as much under a sanitizer, whose allocator also maps new
    // memory as it goes: fewer restarts, and only the threads are counted. Fifty would still
    // leave fifty threads behind.
    constexpr int kRestarts = 50;
    constexpr bool kCountMappings = false;
#else
    // A thousand take some fifteen seconds here, and a minute on a loaded machine.
    constexpr int kRestarts = 1000;
    constexpr bool kCountMappings = true;
#endif
    // A few threads or mappings may come and go beside the stream (the bus master's passes,
    // the allocator's arenas); one left per restart would be thousands.
    constexpr int kSlack = 16;
    // A machine too slow for all of them in this time stops at what it has done, as long as
    // that is enough to show one thread left per restart above the slack; a hang is a restart
    // that does not come within a scenario's step.
    constexpr auto kRestartTime = std::chrono::seconds(60);
    constexpr int kEnoughToShowALeak = 2 * kSlack;
    std::unique_ptr<Camera> camera = Connected(0);
    Restarter restarter;
    restarter.camera = camera.get();
    restarter.wanted = kRestarts;
    // Shaped after one stream has run and stopped, so only what the restarts add counts.
    WithinWatchdog("a first stream", [&] {
        Reaction first;
        ASSERT_TRUE(test::StartReacting(camera.get(), &first));
        ASSERT_TRUE(test::AwaitStep(first.done, "the first image"));
        EXPECT_EQ(camera->StopCapture(), ErrorType::Ok);
    });
    const ProcessShape before = ShapeNow();
    ASSERT_EQ(camera->StartCapture(&RestartFromCallback, &restarter), ErrorType::Ok);
    const auto start = std::chrono::steady_clock::now();
    auto progressed = start;
    int seen = 0;
    while (!restarter.finished) {
        const auto now = std::chrono::steady_clock::now();
        const int done = restarter.restarts.load();
        if (done != seen) {
            seen = done;
            progressed = now;
        }
        if (now - start > kRestartTime && done >= kEnoughToShowALeak) restarter.enough = true;
        if (now - progressed > test::kScenarioStepWait) {
            std::fprintf(stderr, "restarts from the callback: stuck at %d\n", done);
            kx2test::AbortTest();
        }
        std::this_thread::sleep_for(10ms);
    }
    const ProcessShape after = ShapeNow();
    WithinWatchdog("the last stop", [&] { camera->StopCapture(); });
    const int restarts = restarter.restarts.load();
    std::printf("%d restarts from the callback in %lld s\n", restarts,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
    EXPECT_EQ(restarter.failures.load(), 0);
    EXPECT_GE(restarts, kEnoughToShowALeak);
    EXPECT_LE(after.threads, before.threads + kSlack)
        << before.threads << " threads before, " << after.threads << " after";
    if (kCountMappings) {
        EXPECT_LE(after.mappings, before.mappings + kSlack)
            << before.mappings << " mappings before, " << after.mappings << " after";
    }
}

// ---- the camera's stream claim ----

class StreamClaimTest : public TwoStreamingCameras {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Serve(Bus::Ieee1394)); }
};

// The stop's ISO_EN := 0 is held at the camera. Until it is through, the camera's stream still
// belongs to the stopping object: another object's start is refused at once, before it writes
// anything, rather than switching the camera on only to be switched off by the stop.
TEST_F(StreamClaimTest, StreamIsGivenBackOnlyOnceIsoEnableIsOff) {
    std::unique_ptr<Camera> first = Connected(0);
    std::unique_ptr<Camera> second = Connected(0);
    ASSERT_EQ(first->StartCapture(nullptr, nullptr), ErrorType::Ok);
    // The hook's state is shared with the serving thread, which may still sit in it when the
    // test has given up on a step.
    struct HeldWrite {
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = true;
        bool held = false;
    };
    auto hold = std::make_shared<HeldWrite>();
    faces_[0]->SetRequestHook(
        [hold](const kx2platform::DriverRequest& request, kx2platform::DriverReply*) {
            constexpr size_t kValue = CamDrvRecord::kAsyncHeaderBytes;
            if (request.code != CAMDRV_IOCTL_ASYNC_WRITE || request.input.size() < kValue + 4 ||
                kx2platform::LoadLe32(&request.input[16]) != kIsoEnable ||
                kx2platform::LoadBe32(&request.input[kValue]) != 0) {
                return false;
            }
            std::unique_lock<std::mutex> lock(hold->mutex);
            if (!hold->armed) return false;
            hold->held = true;
            hold->changed.notify_all();
            hold->changed.wait_for(lock, test::kScenarioStepWait, [&] { return !hold->armed; });
            return false;
        });
    auto release = [hold] {
        std::lock_guard<std::mutex> lock(hold->mutex);
        hold->armed = false;
        hold->changed.notify_all();
    };
    auto stop = std::async(std::launch::async, [&] { return first->StopCapture(); });
    {
        std::unique_lock<std::mutex> lock(hold->mutex);
        ASSERT_TRUE(hold->changed.wait_for(lock, test::kScenarioStepWait, [&] {
            return hold->held;
        })) << "the stop never wrote ISO_EN := 0";
    }
    auto start =
        std::async(std::launch::async, [&] { return second->StartCapture(nullptr, nullptr); });
    // A refusal needs nothing of the camera; a start that went past the claim waits at the
    // camera until the hold ends, twice this long.
    const bool answered = start.wait_for(test::kScenarioStepWait / 2) == std::future_status::ready;
    release();
    ASSERT_EQ(stop.wait_for(test::kScenarioStepWait), std::future_status::ready);
    ASSERT_EQ(start.wait_for(test::kScenarioStepWait), std::future_status::ready);
    faces_[0]->SetRequestHook(nullptr);
    EXPECT_TRUE(answered) << "the other start waited at the camera: it went past the claim";
    const Error refused = start.get();
    EXPECT_EQ(refused, ErrorType::IsochAlreadyStarted) << refused.GetDescription();
    EXPECT_EQ(stop.get(), ErrorType::Ok);
    EXPECT_EQ(IsoEnable(0), 0u);
    // Once the stop is through, the camera streams for the other object.
    if (refused == ErrorType::IsochAlreadyStarted) {
        ASSERT_EQ(second->StartCapture(nullptr, nullptr), ErrorType::Ok);
        EXPECT_EQ(IsoEnable(0), 0x80000000u);
    }
    EXPECT_EQ(second->StopCapture(), ErrorType::Ok);
    EXPECT_EQ(IsoEnable(0), 0u);
}

// Main stops X while X's callback stops Y and Y's callback disconnects X: the two calls on X
// take turns, so whichever stops the stream also switches ISO_EN off.
TEST_F(StreamClaimTest, CrossStopLeavesIsoEnableOff) {
    std::unique_ptr<Camera> cameras[2] = {Connected(0), Connected(1)};
    Camera* const both[2] = {cameras[0].get(), cameras[1].get()};
    test::CrossStop run;
    WithinWatchdog("stop, stop from a callback, disconnect from a callback", [&] {
        ASSERT_TRUE(test::RunStopMeetingADisconnectFromACallback(both, kSettle, &run));
        EXPECT_EQ(cameras[1]->StopCapture(), ErrorType::IsochNotStarted);
    });
    EXPECT_EQ(run.yStopped, ErrorType::Ok) << run.yStopped.GetDescription();
    EXPECT_EQ(run.xDisconnected, ErrorType::Ok) << run.xDisconnected.GetDescription();
    // This thread's stop comes first, unless the machine held it past the callbacks' settle.
    EXPECT_TRUE(run.xStopped == ErrorType::Ok || run.xStopped == ErrorType::NotConnected)
        << run.xStopped.GetDescription();
    EXPECT_FALSE(cameras[0]->IsConnected());
    EXPECT_EQ(IsoEnable(0), 0u);
    EXPECT_EQ(IsoEnable(1), 0u);
}

}  // namespace
}  // namespace Korvex2

// Image callbacks that stop, disconnect or destroy cameras, their own or another streaming one:
// every such call returns while the other stream's callback still runs, so callbacks that reach
// for each other's streams never wait on each other. Two virtual USB cameras stream over the
// driver stand-in; each scenario runs under a watchdog, so a hang fails in seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "library/camera/BusManager.h"
#include "library/camera/BusMaster.h"
#include "library/camera/Camera.h"
#include "tests/camera/CallbackScenarios.h"
#include "tests/camera/StreamingCameraFixture.h"
#include "tests/platform/DeviceRootScope.h"
#include "vcam/DriverFace.h"
#include "vcam/DriverStream.h"
#include "vcam/VideoModeRegisters.h"
#include "vcam/VirtualCamera.h"

namespace Korvex2 {
namespace {

using namespace std::chrono_literals;
using kx2vcam::DriverStream;
using test::Reaction;
using test::WithinWatchdog;

constexpr uint32_t kSerials[2] = {0x00CA9711, 0x00CA9712};
constexpr uint32_t kIsoEnable = 0xF0F00614;
// Long enough for a stop on another thread to stop its stream and start waiting for the
// callback that runs.
constexpr auto kSettle = 50ms;

class StreamCallbackStopTest : public ::testing::Test {
  protected:
    StreamCallbackStopTest() : root_("DisableGigEEnumeration=1\nDisable1394Enumeration=1\n") {}

    void SetUp() override {
        BusMaster::SetWaitLimits(15000ms, 5000ms);
        for (int i = 0; i < 2; ++i) {
            models_[i] = kx2vcam::MakeVirtualCamera(kSerials[i], "Callback Cam");
            modes_[i] = std::make_unique<kx2vcam::VideoModeRegisters>(*models_[i]);
            ASSERT_NO_FATAL_FAILURE(test::ServeStreamingCamera(models_[i], 4, root_.Root(),
                                                               &faces_[i], &streams_[i],
                                                               "camera" + std::to_string(i)));
        }
        busManager_ = std::make_unique<BusManager>();
        for (int i = 0; i < 2; ++i) {
            NRVGuid guid;
            ASSERT_EQ(busManager_->GetCameraFromSerialNumber(kSerials[i], &guid), ErrorType::Ok);
            cameras_[i] = std::make_unique<Camera>();
            ASSERT_EQ(cameras_[i]->Connect(&guid), ErrorType::Ok);
        }
    }
    void TearDown() override {
        for (auto& camera : cameras_) camera.reset();
        busManager_.reset();
        for (int i = 0; i < 2; ++i) {
            streams_[i].reset();
            faces_[i].reset();
        }
    }

    // Starts camera i with the callback that runs `reaction`.
    void Start(int i, Reaction* reaction) {
        ASSERT_TRUE(test::StartReacting(cameras_[i].get(), reaction));
    }
    uint32_t IsoEnable(int i) { return models_[i]->PeekQuadlet(0xFFFF, kIsoEnable); }
    // No callback of either stream runs any more.
    void ExpectNoMoreImages(Reaction& first, Reaction& second) {
        const int before[2] = {first.calls.load(), second.calls.load()};
        std::this_thread::sleep_for(kSettle);
        EXPECT_EQ(first.calls.load(), before[0]);
        EXPECT_EQ(second.calls.load(), before[1]);
    }

    kx2test::DeviceRootScope root_;
    std::shared_ptr<kx2vcam::CameraModel> models_[2];
    std::unique_ptr<kx2vcam::VideoModeRegisters> modes_[2];
    std::unique_ptr<kx2vcam::DriverFace> faces_[2];
    std::unique_ptr<DriverStream> streams_[2];
    std::unique_ptr<BusManager> busManager_;
    std::unique_ptr<Camera> cameras_[2];
};

TEST_F(StreamCallbackStopTest, CallbacksThatStopEachOthersStreamBothReturn) {
    Camera* const cameras[2] = {cameras_[0].get(), cameras_[1].get()};
    Reaction reactions[2];
    Error stopped[2];
    WithinWatchdog("callbacks stopping each other", [&] {
        ASSERT_TRUE(test::RunCallbacksStoppingEachOther(cameras, reactions, stopped));
        // The owners' stops wait for the callbacks the callbacks' stops left running.
        for (auto& camera : cameras_) EXPECT_EQ(camera->StopCapture(), ErrorType::IsochNotStarted);
    });
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(stopped[i], ErrorType::Ok) << stopped[i].GetDescription();
        EXPECT_EQ(IsoEnable(i), 0u);
    }
    ExpectNoMoreImages(reactions[0], reactions[1]);
    // The cameras stream again: nothing was left holding their streams.
    Reaction again[2];
    WithinWatchdog("streaming again", [&] {
        for (int i = 0; i < 2; ++i) Start(i, &again[i]);
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(again[i].done.Wait());
            EXPECT_EQ(cameras_[i]->StopCapture(), ErrorType::Ok);
        }
    });
}

TEST_F(StreamCallbackStopTest,
       StopOfOneStreamWhileItsCallbackStopsAnotherWhoseCallbackDisconnects) {
    // X = camera 0, Y = camera 1. The main thread stops X while X's callback runs; X's callback
    // stops Y; Y's callback, meanwhile, disconnects X.
    Camera* const cameras[2] = {cameras_[0].get(), cameras_[1].get()};
    test::CrossStop run;
    WithinWatchdog("stop, stop from a callback, disconnect from a callback", [&] {
        ASSERT_TRUE(test::RunStopMeetingADisconnectFromACallback(cameras, kSettle, &run));
        // Y's callback, left running by X's callback's stop, is waited for here.
        EXPECT_EQ(cameras_[1]->StopCapture(), ErrorType::IsochNotStarted);
        EXPECT_FALSE(cameras_[0]->IsConnected());
    });
    EXPECT_EQ(run.yStopped, ErrorType::Ok) << run.yStopped.GetDescription();
    EXPECT_EQ(IsoEnable(0), 0u);
    EXPECT_EQ(IsoEnable(1), 0u);
    EXPECT_EQ(run.xDisconnected, ErrorType::Ok) << run.xDisconnected.GetDescription();
    // The main thread's stop and the disconnect met on X: one of them stopped it.
    EXPECT_TRUE(run.xStopped == ErrorType::Ok || run.xStopped == ErrorType::IsochNotStarted ||
                run.xStopped == ErrorType::IsochStopFailed)
        << run.xStopped.GetDescription();
    ExpectNoMoreImages(run.x, run.y);
}

// A callback may let go of its own Camera, or of another streaming one, whose callback in turn
// lets go of the first: each stream block stays whole until the delivery that runs on it ends.
TEST_F(StreamCallbackStopTest, CallbacksDestroyTheirOwnOrEachOthersCamera) {
    Reaction own, unused;
    own.act = [&] { cameras_[0].reset(); };
    WithinWatchdog("a callback destroying its own camera", [&] {
        Start(0, &own);
        ASSERT_TRUE(own.done.Wait());
    });
    EXPECT_EQ(IsoEnable(0), 0u);
    ExpectNoMoreImages(own, unused);

    NRVGuid guid;
    ASSERT_EQ(busManager_->GetCameraFromSerialNumber(kSerials[0], &guid), ErrorType::Ok);
    cameras_[0] = std::make_unique<Camera>();
    ASSERT_EQ(cameras_[0]->Connect(&guid), ErrorType::Ok);
    Reaction reactions[2];
    for (int i = 0; i < 2; ++i) {
        const int other = 1 - i;
        reactions[i].act = [&, other] {
            ASSERT_TRUE(reactions[other].entered.Wait());
            std::this_thread::sleep_for(kSettle);  // the other callback is in its delivery
            cameras_[other].reset();
        };
    }
    WithinWatchdog("callbacks destroying each other's camera", [&] {
        Start(0, &reactions[0]);
        Start(1, &reactions[1]);
        for (Reaction& reaction : reactions) ASSERT_TRUE(reaction.done.Wait());
    });
    for (int i = 0; i < 2; ++i) EXPECT_EQ(IsoEnable(i), 0u);
    ExpectNoMoreImages(reactions[0], reactions[1]);
}

}  // namespace
}  // namespace Korvex2

// Image callbacks that reach for streaming cameras, as scenarios that the callback tests and the
// stream soak both run: a signal between a test's threads, a callback that acts once at its
// first image, and the two cycles of stops that once waited on each other's callbacks.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "library/camera/Camera.h"
#include "tests/platform/TempFolder.h"

namespace Korvex2 {
namespace test {

// How long one step of a scenario may take before the test calls it a hang.
constexpr std::chrono::seconds kScenarioStepWait{10};

// Longer than a scenario's step may take, so a step that runs out fails by name first.
constexpr auto kWatchdog = 2 * kScenarioStepWait;

// Runs `scenario` on its own thread; a scenario still running after the watchdog is a hang,
// which no later step could undo, so the run ends there.
inline void WithinWatchdog(const char* name, std::function<void()> scenario) {
    auto done = std::async(std::launch::async, std::move(scenario));
    if (done.wait_for(kWatchdog) != std::future_status::ready) {
        std::fprintf(stderr, "%s: still waiting after the watchdog\n", name);
        kx2test::AbortTest();
    }
    done.get();
}

// A one-way signal between a test's threads; a wait that runs out says so.
class Signal {
  public:
    void Raise() {
        std::lock_guard<std::mutex> lock(mutex_);
        raised_ = true;
        changed_.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kScenarioStepWait, [this] { return raised_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

// What a camera's image callback does at its first image; later images are only counted.
struct Reaction {
    std::function<void()> act;
    Signal entered;
    Signal done;
    std::atomic<int> calls{0};
};

// The image callback of a camera started with a Reaction as its data.
inline void ReactToFirstImage(Image*, void* data) {
    auto* reaction = static_cast<Reaction*>(data);
    if (reaction->calls.fetch_add(1) != 0) return;
    reaction->entered.Raise();
    if (reaction->act) reaction->act();
    reaction->done.Raise();
}

// Starts `camera` with the callback that runs `reaction`; false (and a failure) when it fails.
inline bool StartReacting(Camera* camera, Reaction* reaction) {
    const Error error = camera->StartCapture(&ReactToFirstImage, reaction);
    EXPECT_EQ(error, ErrorType::Ok) << error.GetDescription();
    return error == ErrorType::Ok;
}

// Waits for `signal`; false (and a failure naming `what`) when the wait runs out.
inline bool AwaitStep(Signal& signal, const char* what) {
    if (signal.Wait()) return true;
    ADD_FAILURE() << what << " did not happen within its bound";
    return false;
}

// Both cameras stream; at its first image each callback waits until the other's has begun, then
// stops the other's stream (stopped[i]: what the stop of camera i answered). Returns once both
// callbacks are done; false when a step failed or ran out. The reactions and answers are the
// caller's, as the callbacks may outlive a failed run.
inline bool RunCallbacksStoppingEachOther(Camera* const cameras[2], Reaction reactions[2],
                                          Error stopped[2]) {
    for (int i = 0; i < 2; ++i) {
        const int other = 1 - i;
        Camera* target = cameras[other];
        reactions[i].act = [target, reactions, stopped, other] {
            if (!AwaitStep(reactions[other].entered, "the other camera's callback")) return;
            stopped[other] = target->StopCapture();
        };
    }
    for (int i = 0; i < 2; ++i) {
        if (!StartReacting(cameras[i], &reactions[i])) return false;
    }
    for (int i = 0; i < 2; ++i) {
        if (!AwaitStep(reactions[i].done, "a callback stopping the other stream")) return false;
    }
    return true;
}

// One run of RunStopMeetingADisconnectFromACallback: the callbacks' reactions and what the
// three calls answered. The caller's, as the callbacks may outlive a failed run.
struct CrossStop {
    Reaction x, y;
    Signal stopping;      // the stop of X has begun
    Error xStopped;       // this thread's stop of X
    Error yStopped;       // X's callback stopping Y
    Error xDisconnected;  // Y's callback disconnecting X
};

// X = cameras[0], Y = cameras[1]. This thread stops X while X's callback runs; X's callback
// stops Y; Y's callback, meanwhile, disconnects X. Both callbacks wait `settle` after the stop
// of X began, so that stop has stopped X and waits for X's callback. Returns once both
// callbacks are done; false when a step failed or ran out.
inline bool RunStopMeetingADisconnectFromACallback(Camera* const cameras[2],
                                                   std::chrono::milliseconds settle,
                                                   CrossStop* run) {
    Camera* x = cameras[0];
    Camera* y = cameras[1];
    run->x.act = [run, y, settle] {
        if (!AwaitStep(run->stopping, "the stop of X")) return;
        std::this_thread::sleep_for(settle);
        run->yStopped = y->StopCapture();
    };
    run->y.act = [run, x, settle] {
        if (!AwaitStep(run->stopping, "the stop of X")) return;
        std::this_thread::sleep_for(settle);
        run->xDisconnected = x->Disconnect();
    };
    if (!StartReacting(x, &run->x) || !StartReacting(y, &run->y)) return false;
    if (!AwaitStep(run->x.entered, "X's callback") || !AwaitStep(run->y.entered, "Y's callback")) {
        return false;
    }
    run->stopping.Raise();
    run->xStopped = x->StopCapture();
    return AwaitStep(run->x.done, "X's callback stopping Y") &&
           AwaitStep(run->y.done, "Y's callback disconnecting X");
}

}  // namespace test
}  // namespace Korvex2

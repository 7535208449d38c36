// Soak of the image stream: two Camera objects on one virtual IEEE-1394 camera start and stop
// captures in turn (a start while the other streams is refused), with and without an image
// callback, while the camera leaves the bus and comes back. Beside them a script goes round
// every scenario on two more cameras, so each happens in every run: two objects starting at
// once, partial images read after their stream stopped, callbacks that query the bus manager,
// a callback that destroys its own Camera, two callbacks that stop each other's stream, and a
// stop whose callback stops another stream whose callback disconnects the first. Meant for
// AddressSanitizer and ThreadSanitizer: it passes when nothing is reported, nothing hangs and
// every scenario ran. Every wait is bounded; a worker stuck past the watchdog aborts the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library/camera/BusManager.h"
#include "library/camera/BusMaster.h"
#include "library/camera/Camera.h"
#include "tests/camera/CallbackScenarios.h"
#include "tests/platform/DeviceRootScope.h"
#include "tests/platform/TempFolder.h"
#include "vcam/DriverFace.h"
#include "vcam/DriverStream.h"
#include "vcam/VideoModeRegisters.h"
#include "vcam/VirtualCamera.h"

namespace Korvex2 {
namespace {

using namespace std::chrono_literals;
using kx2vcam::DriverStream;
using kx2vcam::VideoModeRegisters;

constexpr uint32_t kSerial = 0x00CA9703;
// The two cameras of the script.
constexpr uint32_t kScriptSerials[2] = {0x00CA9705, 0x00CA9706};
// A small Format 7 image (64 x 48 Mono8 in packets of 256 bytes), so the sanitizers spend their
// time on the threads rather than on copying pixels.
constexpr uint32_t kCols = 64, kRows = 48;
constexpr uint32_t kPacketBytes = 256;
constexpr auto kRunTime = 30s;
constexpr auto kWatchdog = 60s;
constexpr auto kCallbackWait = 10s;
constexpr int kSessionsPerCamera = 20;
constexpr int kStartsPerVisit = 4;
// Long enough for a stop on another thread to stop its stream and wait for a callback.
constexpr auto kSettle = 30ms;

struct Tally {
    std::atomic<int> starts{0};
    std::atomic<int> images{0};
    std::atomic<int> partialsReadAfterStop{0};
    std::atomic<int> callbackQueries{0};
    std::atomic<int> destroyedInCallback{0};
    std::atomic<int> departures{0};
    std::atomic<int> simultaneousStarts{0};  // exactly one of two started, the other refused
    std::atomic<int> callbacksStoppedEachOther{0};
    std::atomic<int> stopsMetADisconnectFromACallback{0};

    bool EveryCaseMet() const {
        for (const std::atomic<int>* count :
             {&starts, &images, &partialsReadAfterStop, &callbackQueries, &destroyedInCallback,
              &departures, &simultaneousStarts, &callbacksStoppedEachOther,
              &stopsMetADisconnectFromACallback}) {
            if (count->load() == 0) return false;
        }
        return true;
    }
};

// Ends the run: a scenario that waits past its bound hangs, and no later step could undo it.
void Hung(const char* what) {
    std::fprintf(stderr, "%s did not finish within its bound\n", what);
    kx2test::AbortTest();
}

// One Camera as its image callback sees it. Whoever takes `camera` destroys it: the callback
// (when asked to) or the worker that made it.
struct CallbackOwner {
    BusManager* manager = nullptr;
    Tally* tally = nullptr;
    std::mutex mutex;  // guards the fields below
    std::condition_variable destroyed;
    std::condition_variable called;
    Camera* camera = nullptr;
    bool destroyHere = false;
    bool destroyedHere = false;
    int calls = 0;
};

void OnImage(Image* image, void* data) {
    auto* owner = static_cast<CallbackOwner*>(data);
    uint32_t count = 0;
    owner->manager->GetNumberOfCameras(&count);
    NRVGuid guid;
    owner->manager->GetCameraFromSerialNumber(kSerial, &guid);
    ++owner->tally->callbackQueries;
    // A partial image shows a buffer whose later packets may still be arriving: only its first
    // packet is in for certain, so that is what the callback reads.
    if (image->GetData() != nullptr && image->GetDataSize() > 0) {
        volatile uint8_t first = image->GetData()[0];
        (void)first;
    }
    Camera* doomed = nullptr;
    {
        std::lock_guard<std::mutex> lock(owner->mutex);
        if (++owner->calls >= 2 && owner->destroyHere) std::swap(doomed, owner->camera);
        owner->called.notify_all();
    }
    if (doomed == nullptr) return;
    delete doomed;
    ++owner->tally->destroyedInCallback;
    std::lock_guard<std::mutex> lock(owner->mutex);
    owner->destroyedHere = true;
    owner->destroyed.notify_all();
}

// Retrieves whole and partial images, stops, then reads the partial images it still holds.
void RetrieveAndStop(Camera* camera, Tally* tally) {
    for (int i = 0; i < 3; ++i) {
        Image image;
        if (camera->RetrieveBuffer(&image) == ErrorType::Ok) ++tally->images;
    }
    std::vector<Image> parts(2);
    camera->RetrievePartialBuffer(&parts[0], 0);
    camera->RetrievePartialBuffer(&parts[1], 2);
    camera->StopCapture();
    for (Image& part : parts) {
        const uint8_t* data = part.GetData();
        if (data == nullptr || part.GetDataSize() == 0) continue;
        volatile uint8_t first = data[0];
        volatile uint8_t last = data[part.GetDataSize() - 1];
        (void)first;
        (void)last;
        ++tally->partialsReadAfterStop;
    }
}

// Whether an error says that the camera object must connect again.
bool NeedsReconnect(const Error& error) {
    return error == ErrorType::InvalidGeneration || error == ErrorType::NotConnected;
}

void Streamer(unsigned seed, BusManager* manager, Tally* tally, const std::atomic<bool>* stop) {
    std::mt19937 random(seed);
    while (!*stop) {
        NRVGuid guid;
        if (manager->GetCameraFromSerialNumber(kSerial, &guid) != ErrorType::Ok) {
            std::this_thread::sleep_for(10ms);  // the camera is off the bus
            continue;
        }
        CallbackOwner owner;
        owner.manager = manager;
        owner.tally = tally;
        auto* camera = new Camera;
        owner.camera = camera;
        CameraConfiguration configuration;
        configuration.numImageNotifications = 3;
        configuration.grabTimeout = 200;
        configuration.grabMode = random() % 2 ? GrabMode::QueuedImages : GrabMode::LatestImage;
        bool usable = camera->Connect(&guid) == ErrorType::Ok &&
                      camera->SetConfiguration(&configuration) == ErrorType::Ok;
        // Connecting is slow under the sanitizers: one object streams several times.
        for (int session = 0; usable && session < kSessionsPerCamera && !*stop; ++session) {
            const int kind = int(random() % 3);  // retrieval, a callback, one that destroys
            {
                std::lock_guard<std::mutex> lock(owner.mutex);
                owner.destroyHere = kind == 2;
                owner.calls = 0;
            }
            // A start without a callback keeps the one set before: retrieval clears it first.
            if (kind == 0) camera->SetImageCallback(nullptr, nullptr);
            const Error started = kind == 0 ? camera->StartCapture(nullptr, nullptr)
                                            : camera->StartCapture(&OnImage, &owner);
            if (started != ErrorType::Ok) {
                // Mostly the other object streaming; otherwise the camera went.
                usable = !NeedsReconnect(started);
                std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 20));
                continue;
            }
            ++tally->starts;
            if (kind == 0) {
                RetrieveAndStop(camera, tally);
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 60));
            Camera* still = nullptr;
            {
                std::lock_guard<std::mutex> lock(owner.mutex);
                still = owner.camera;
                owner.destroyHere = false;
            }
            if (still == nullptr) break;  // its callback destroyed it
            usable = !NeedsReconnect(still->StopCapture());
        }
        Camera* mine = nullptr;
        {
            std::lock_guard<std::mutex> lock(owner.mutex);
            std::swap(mine, owner.camera);
        }
        if (mine != nullptr) {
            delete mine;  // stops a stream still running and waits for its callback
            continue;
        }
        // The callback took it: the owner record must outlive that callback.
        std::unique_lock<std::mutex> lock(owner.mutex);
        if (!owner.destroyed.wait_for(lock, kCallbackWait, [&] { return owner.destroyedHere; })) {
            std::fprintf(stderr, "a callback did not finish destroying its camera\n");
            kx2test::AbortTest();
        }
    }
}

void SetSmallFormat7(VideoModeRegisters& modes) {
    modes.Set(VideoModeRegisters::kCurVFormat, 7u << 29);
    modes.Set(VideoModeRegisters::kCurVMode, 0);
    modes.SetModeRegister(0, VideoModeRegisters::kImageSize, kCols << 16 | kRows);
    modes.SetModeRegister(0, VideoModeRegisters::kColorCodingId, 0);
    modes.SetModeRegister(0, VideoModeRegisters::kBytePerPacket, kPacketBytes << 16 | 4096);
}

// ---- the script: every scenario once per round, on the two script cameras ----

// Connects `camera` (made if null) to script camera `index`, set for partial images.
bool ConnectScript(BusManager* manager, int index, std::unique_ptr<Camera>* camera) {
    if (*camera && (*camera)->IsConnected()) return true;
    if (!*camera) *camera = std::make_unique<Camera>();
    NRVGuid guid;
    CameraConfiguration configuration;
    configuration.numImageNotifications = 3;
    configuration.grabTimeout = 1000;
    configuration.grabMode = GrabMode::QueuedImages;
    const bool connected =
        manager->GetCameraFromSerialNumber(kScriptSerials[index], &guid) == ErrorType::Ok &&
        (*camera)->Connect(&guid) == ErrorType::Ok &&
        (*camera)->SetConfiguration(&configuration) == ErrorType::Ok;
    EXPECT_TRUE(connected) << "script camera " << index;
    return connected;
}

// The two objects on the first script camera start at the same moment: exactly one streams,
// reads whole and partial images and stops; the other is refused.
void StartTogether(std::unique_ptr<Camera>* pair, Tally* tally) {
    std::promise<void> go;
    std::shared_future<void> ready = go.get_future().share();
    std::future<Error> starts[2];
    for (int i = 0; i < 2; ++i) {
        Camera* camera = pair[i].get();
        starts[i] = std::async(std::launch::async, [camera, ready] {
            ready.wait();
            camera->SetImageCallback(nullptr, nullptr);
            return camera->StartCapture(nullptr, nullptr);
        });
    }
    go.set_value();
    Error results[2];
    for (int i = 0; i < 2; ++i) {
        if (starts[i].wait_for(kCallbackWait) != std::future_status::ready) Hung("a start");
        results[i] = starts[i].get();
    }
    const int winner = results[0] == ErrorType::Ok ? 0 : 1;
    const Error& loser = results[1 - winner];
    const bool one = results[winner] == ErrorType::Ok && loser == ErrorType::IsochAlreadyStarted;
    EXPECT_TRUE(one) << results[0].GetDescription() << " / " << results[1].GetDescription();
    if (results[winner] != ErrorType::Ok) return;
    ++tally->starts;
    if (one) ++tally->simultaneousStarts;
    RetrieveAndStop(pair[winner].get(), tally);
}

// A callback session on the first script camera: the callback queries the bus manager and,
// with `destroy`, destroys its own Camera at its second image.
void CallbackSession(BusManager* manager, Tally* tally, bool destroy) {
    std::unique_ptr<Camera> camera;
    if (!ConnectScript(manager, 0, &camera)) return;
    CallbackOwner owner;
    owner.manager = manager;
    owner.tally = tally;
    owner.destroyHere = destroy;
    owner.camera = camera.get();
    Error started = camera->StartCapture(&OnImage, &owner);
    ASSERT_EQ(started, ErrorType::Ok) << started.GetDescription();
    ++tally->starts;
    if (destroy) camera.release();  // the callback takes it
    std::unique_lock<std::mutex> lock(owner.mutex);
    if (!owner.called.wait_for(lock, kCallbackWait, [&] { return owner.calls >= 2; })) {
        Hung("an image callback");
    }
    if (!destroy) {
        owner.camera = nullptr;
        lock.unlock();
        camera.reset();  // stops the stream and waits for its callback
        return;
    }
    // The owner record must outlive the callback that destroys the camera.
    if (!owner.destroyed.wait_for(lock, kCallbackWait, [&] { return owner.destroyedHere; })) {
        Hung("a callback destroying its camera");
    }
}

// The callbacks of the two script cameras stop each other's stream.
void CallbacksStopEachOther(std::unique_ptr<Camera>* cameras, Tally* tally) {
    Camera* const both[2] = {cameras[0].get(), cameras[1].get()};
    test::Reaction reactions[2];
    Error stopped[2];
    if (!test::RunCallbacksStoppingEachOther(both, reactions, stopped)) {
        Hung("callbacks stopping each other");
    }
    tally->starts += 2;
    // Waits for the callbacks the callbacks' stops left running: the reactions are this frame's.
    for (int i = 0; i < 2; ++i) cameras[i]->StopCapture();
    EXPECT_EQ(stopped[0], ErrorType::Ok) << stopped[0].GetDescription();
    EXPECT_EQ(stopped[1], ErrorType::Ok) << stopped[1].GetDescription();
    if (stopped[0] == ErrorType::Ok && stopped[1] == ErrorType::Ok) {
        ++tally->callbacksStoppedEachOther;
    }
}

// This thread stops X while X's callback stops Y, and Y's callback disconnects X.
void StopMeetsADisconnectFromACallback(std::unique_ptr<Camera>* cameras, Tally* tally) {
    Camera* const both[2] = {cameras[0].get(), cameras[1].get()};
    test::CrossStop run;
    if (!test::RunStopMeetingADisconnectFromACallback(both, kSettle, &run)) {
        Hung("a stop meeting a disconnect from a callback");
    }
    tally->starts += 2;
    // Waits for Y's callback, which X's callback's stop left running: `run` is this frame's.
    cameras[1]->StopCapture();
    EXPECT_EQ(run.yStopped, ErrorType::Ok) << run.yStopped.GetDescription();
    EXPECT_EQ(run.xDisconnected, ErrorType::Ok) << run.xDisconnected.GetDescription();
    if (run.yStopped == ErrorType::Ok && run.xDisconnected == ErrorType::Ok) {
        ++tally->stopsMetADisconnectFromACallback;
    }
}

// Goes round every scenario at least once, and on until the run ends.
void Script(BusManager* manager, Tally* tally, const std::atomic<bool>* stop) {
    // Connecting is slow under the sanitizers: the objects live across rounds.
    std::unique_ptr<Camera> pair[2], cross[2];
    do {
        if (!ConnectScript(manager, 0, &pair[0]) || !ConnectScript(manager, 0, &pair[1])) return;
        StartTogether(pair, tally);
        CallbackSession(manager, tally, false);
        CallbackSession(manager, tally, true);
        if (!ConnectScript(manager, 0, &cross[0]) || !ConnectScript(manager, 1, &cross[1])) return;
        CallbacksStopEachOther(cross, tally);
        StopMeetsADisconnectFromACallback(cross, tally);
    } while (!*stop);
}

TEST(StreamSoak, TwoCamerasCallbacksAndACameraThatLeavesAndReturns) {
    BusMaster::SetWaitLimits(15000ms, 5000ms);
    kx2test::DeviceRootScope root{"DisableGigEEnumeration=1\nDisableUSBEnumeration=1\n"};
    auto model = kx2vcam::MakeVirtualCamera(kSerial, "Soak Cam");
    VideoModeRegisters modes(*model);
    SetSmallFormat7(modes);
    kx2vcam::DriverFaceOptions options;
    options.kind = 3;
    options.deviceRoot = root.Root();
    std::string error;
    auto face = kx2vcam::DriverFace::Create({model}, options, &error);
    ASSERT_NE(face, nullptr) << error;
    DriverStream::Options streamOptions;
    streamOptions.imageSize = kCols * kRows;
    streamOptions.frameIntervalMs = 10;
    auto stream = std::make_unique<DriverStream>(*face, *model, streamOptions);
    std::shared_ptr<kx2vcam::CameraModel> scriptModels[2];
    std::unique_ptr<VideoModeRegisters> scriptModes[2];
    std::unique_ptr<kx2vcam::DriverFace> scriptFaces[2];
    std::unique_ptr<DriverStream> scriptStreams[2];
    for (int i = 0; i < 2; ++i) {
        scriptModels[i] = kx2vcam::MakeVirtualCamera(kScriptSerials[i], "Script Cam");
        scriptModes[i] = std::make_unique<VideoModeRegisters>(*scriptModels[i]);
        SetSmallFormat7(*scriptModes[i]);
        options.name = "script" + std::to_string(i);
        scriptFaces[i] = kx2vcam::DriverFace::Create({scriptModels[i]}, options, &error);
        ASSERT_NE(scriptFaces[i], nullptr) << error;
        scriptStreams[i] =
            std::make_unique<DriverStream>(*scriptFaces[i], *scriptModels[i], streamOptions);
    }

    Tally tally;
    {
        BusManager manager;
        NRVGuid guid;
        ASSERT_EQ(manager.GetCameraFromSerialNumber(kSerial, &guid), ErrorType::Ok);
        std::atomic<bool> stop{false};
        std::vector<std::future<void>> work;
        for (unsigned i = 0; i < 2; ++i) {
            work.push_back(
                std::async(std::launch::async, Streamer, i + 1, &manager, &tally, &stop));
        }
        work.push_back(std::async(std::launch::async, Script, &manager, &tally, &stop));
        // The camera leaves once a few streams ran since it came back (connecting takes seconds
        // under the sanitizers), so it leaves while one streams or starts, and comes back.
        work.push_back(std::async(std::launch::async, [&] {
            std::mt19937 random(7);
            while (!stop) {
                const int starts = tally.starts.load();
                while (!stop && tally.starts.load() < starts + kStartsPerVisit) {
                    std::this_thread::sleep_for(10ms);
                }
                if (stop) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 50));
                model->SetPresent(false);
                ++tally.departures;
                std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 100));
                model->SetPresent(true);
            }
        }));
        std::this_thread::sleep_for(kRunTime);
        // A machine too busy to meet every case in that time runs on, as long again at most.
        const auto longest = std::chrono::steady_clock::now() + kRunTime;
        while (!tally.EveryCaseMet() && std::chrono::steady_clock::now() < longest) {
            std::this_thread::sleep_for(100ms);
        }
        stop = true;
        for (auto& w : work) {
            if (w.wait_for(kWatchdog) != std::future_status::ready) {
                std::fprintf(stderr, "the soak did not end within the watchdog\n");
                kx2test::AbortTest();
            }
        }
    }
    stream.reset();
    face.reset();
    for (int i = 0; i < 2; ++i) {
        scriptStreams[i].reset();
        scriptFaces[i].reset();
    }
    std::printf(
        "starts %d, images %d, partial images read after a stop %d, callback queries %d, "
        "cameras destroyed in their callback %d, departures %d, simultaneous starts %d, "
        "callbacks that stopped each other %d, stops that met a disconnect from a callback %d\n",
        tally.starts.load(), tally.images.load(), tally.partialsReadAfterStop.load(),
        tally.callbackQueries.load(), tally.destroyedInCallback.load(), tally.departures.load(),
        tally.simultaneousStarts.load(), tally.callbacksStoppedEachOther.load(),
        tally.stopsMetADisconnectFromACallback.load());
    EXPECT_GT(tally.starts.load(), 0);
    EXPECT_GT(tally.images.load(), 0);
    EXPECT_GT(tally.partialsReadAfterStop.load(), 0);
    EXPECT_GT(tally.callbackQueries.load(), 0);
    EXPECT_GT(tally.destroyedInCallback.load(), 0);
    EXPECT_GT(tally.departures.load(), 0);
    EXPECT_GT(tally.simultaneousStarts.load(), 0);
    EXPECT_GT(tally.callbacksStoppedEachOther.load(), 0);
    EXPECT_GT(tally.stopsMetADisconnectFromACallback.load(), 0);
}

}  // namespace
}  // namespace Korvex2

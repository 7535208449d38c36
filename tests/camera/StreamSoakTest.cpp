// Soak of the image stream: two Camera objects on one virtual IEEE-1394 camera start and stop
// captures in turn (a start while the other streams is refused), with and without an image
// callback, while the camera leaves the bus and comes back. Callbacks query the bus manager and
// some destroy their own Camera; partial images are read after their stream stopped. Meant for
// AddressSanitizer and ThreadSanitizer: it passes when nothing is reported and nothing hangs.
// Every wait is bounded; a worker stuck past the watchdog aborts the run.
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
#include "tests/platform/DeviceRootScope.h"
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
// A small Format 7 image (64 x 48 Mono8 in packets of 256 bytes), so the sanitizers spend their
// time on the threads rather than on copying pixels.
constexpr uint32_t kCols = 64, kRows = 48;
constexpr uint32_t kPacketBytes = 256;
constexpr auto kRunTime = 30s;
constexpr auto kWatchdog = 60s;
constexpr auto kCallbackWait = 10s;
constexpr int kSessionsPerCamera = 20;
constexpr int kStartsPerVisit = 4;

struct Tally {
    std::atomic<int> starts{0};
    std::atomic<int> images{0};
    std::atomic<int> partialsReadAfterStop{0};
    std::atomic<int> callbackQueries{0};
    std::atomic<int> destroyedInCallback{0};
    std::atomic<int> departures{0};
};

// One Camera as its image callback sees it. Whoever takes `camera` destroys it: the callback
// (when asked to) or the worker that made it.
struct CallbackOwner {
    BusManager* manager = nullptr;
    Tally* tally = nullptr;
    std::mutex mutex;  // guards the fields below
    std::condition_variable destroyed;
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
    if (image->GetData() != nullptr && image->GetDataSize() > 0) {
        volatile uint8_t last = image->GetData()[image->GetDataSize() - 1];
        (void)last;
    }
    Camera* doomed = nullptr;
    {
        std::lock_guard<std::mutex> lock(owner->mutex);
        if (++owner->calls >= 2 && owner->destroyHere) std::swap(doomed, owner->camera);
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
            std::abort();
        }
    }
}

TEST(StreamSoak, TwoCamerasCallbacksAndACameraThatLeavesAndReturns) {
    BusMaster::SetWaitLimits(15000ms, 5000ms);
    kx2test::DeviceRootScope root{"DisableGigEEnumeration=1\nDisableUSBEnumeration=1\n"};
    auto model = kx2vcam::MakeVirtualCamera(kSerial, "Soak Cam");
    VideoModeRegisters modes(*model);
    modes.Set(VideoModeRegisters::kCurVFormat, 7u << 29);
    modes.Set(VideoModeRegisters::kCurVMode, 0);
    modes.SetModeRegister(0, VideoModeRegisters::kImageSize, kCols << 16 | kRows);
    modes.SetModeRegister(0, VideoModeRegisters::kColorCodingId, 0);
    modes.SetModeRegister(0, VideoModeRegisters::kBytePerPacket, kPacketBytes << 16 | 4096);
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
        stop = true;
        for (auto& w : work) {
            if (w.wait_for(kWatchdog) != std::future_status::ready) {
                std::fprintf(stderr, "the soak did not end within the watchdog\n");
                std::abort();
            }
        }
    }
    stream.reset();
    face.reset();
    std::printf(
        "starts %d, images %d, partial images read after a stop %d, callback queries %d, "
        "cameras destroyed in their callback %d, departures %d\n",
        tally.starts.load(), tally.images.load(), tally.partialsReadAfterStop.load(),
        tally.callbackQueries.load(), tally.destroyedInCallback.load(), tally.departures.load());
    EXPECT_GT(tally.starts.load(), 0);
    EXPECT_GT(tally.departures.load(), 0);
}

}  // namespace
}  // namespace Korvex2

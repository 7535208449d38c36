// The GigE filter-driver client against a fake driver served through the driver stand-in: it is
// absent by default, and its configuration, buffer, wait, requeue and close requests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "library/foundation/GigEFilterDriver.h"
#include "platform/ByteOrder.h"
#include "platform/DriverIoServer.h"
#include "platform/Settings.h"
#include "tests/platform/TempFolder.h"

using namespace Korvex2;
using kx2platform::DriverReply;
using kx2platform::DriverRequest;

namespace {

// What the driver does with a queued buffer: keeps it until the test completes a wait (or the
// client cancels it), or answers at once: 0 when it takes it, an error when it cannot.
constexpr int64_t kKeepBuffers = -1;

// A filter driver that answers configuration and requeue at once and keeps buffer and wait
// requests pending until the test completes them.
class FakeFilterDriver {
  public:
    explicit FakeFilterDriver(const std::string& root, uint32_t configureError = 0,
                              uint32_t requeueError = 0, int64_t queueAnswer = kKeepBuffers)
        : configureError_(configureError), requeueError_(requeueError), queueAnswer_(queueAnswer) {
        std::string error;
        server_ = kx2platform::DriverDeviceServer::Create(
            root, kFilterDriverClass, kFilterDriverName, "ROOT\\FILTER\\0000",
            [this](const DriverRequest& request, DriverReply* reply) {
                return Handle(request, reply);
            },
            &error);
        EXPECT_TRUE(server_) << error;
        server_->SetCancelHook([this](uint64_t, uint64_t tag) {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled.push_back(tag);
            changed_.notify_all();
        });
    }

    // Completes the oldest pending wait naming `buffer`, with `frame` as the frame's bytes.
    bool CompleteWait(const uint8_t* buffer, uint32_t status, const std::vector<uint8_t>& frame) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return !waits.empty(); })) {
            return false;
        }
        auto [connection, tag] = waits.front();
        waits.erase(waits.begin());
        lock.unlock();
        DriverReply reply;
        reply.output.assign(kFilterAnswerSize, 0);
        kx2platform::StoreLe64(reply.output.data(), reinterpret_cast<uintptr_t>(buffer));
        kx2platform::StoreLe32(reply.output.data() + 8, status);
        for (uint32_t i = 0; i < kFilterFrameInfoSize; ++i) reply.output[12 + i] = uint8_t(i);
        reply.output.insert(reply.output.end(), frame.begin(), frame.end());
        server_->Complete(connection, tag, reply);
        return true;
    }
    // Gives up the queued `buffer`: its pending request completes with `error`.
    bool FailBuffer(const uint8_t* buffer, uint32_t error) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (const DriverRequest& r : requests) {
            if (r.code == kFilterQueueBuffer && r.input.size() == 8 &&
                kx2platform::LoadLe64(r.input.data()) == reinterpret_cast<uintptr_t>(buffer)) {
                lock.unlock();
                DriverReply reply;
                reply.error = error;
                server_->Complete(r.connection, r.tag, reply);
                return true;
            }
        }
        return false;
    }
    // The number of requests with `code`, once it reaches `atLeast` (or after 5 s): asynchronous
    // requests reach the driver a little after the client has sent them.
    size_t Count(uint32_t code, size_t atLeast = 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto count = [&] {
            return size_t(std::count_if(requests.begin(), requests.end(),
                                        [code](const DriverRequest& r) { return r.code == code; }));
        };
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return count() >= atLeast; });
        return count();
    }
    std::vector<DriverRequest> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests;
    }
    size_t Cancelled(size_t atLeast) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5),
                          [&] { return cancelled.size() >= atLeast; });
        return cancelled.size();
    }

  private:
    bool Handle(const DriverRequest& request, DriverReply* reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        requests.push_back(request);
        changed_.notify_all();
        switch (request.code) {
            case kFilterConfigure:
                reply->error = configureError_;
                return true;
            case kFilterRequeueBuffer:
                reply->error = requeueError_;
                return true;
            case kFilterWaitForFrame:
                waits.push_back({request.connection, request.tag});
                changed_.notify_all();
                return false;
            case kFilterQueueBuffer:
                if (queueAnswer_ == kKeepBuffers) return false;
                reply->error = uint32_t(queueAnswer_);
                return true;
            default:
                reply->error = kx2platform::WinError::kInvalidFunction;
                return true;
        }
    }

    uint32_t configureError_, requeueError_;
    int64_t queueAnswer_;
    std::mutex mutex_;  // guards the records below
    std::condition_variable changed_;
    std::vector<DriverRequest> requests;
    std::vector<std::pair<uint64_t, uint64_t>> waits;
    std::vector<uint64_t> cancelled;
    std::unique_ptr<kx2platform::DriverDeviceServer> server_;
};

int64_t MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

class GigEFilterDriver : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.Path().empty());
        root_ = folder_.Path();
        const char* previous = std::getenv("KX2_CONFIG");
        previous_ = previous != nullptr ? previous : "";
        std::ofstream(root_ + "/kx2.conf") << "DeviceRoot=" << root_ << "/devices\n";
        ::setenv("KX2_CONFIG", (root_ + "/kx2.conf").c_str(), 1);
        kx2platform::Settings::Instance().Reload();
        config_.assign(kFilterConfigSize, 0);
        for (uint32_t i = 0; i < kFilterConfigSize; ++i) config_[i] = uint8_t(i * 7);
    }
    void TearDown() override {
        driver.reset();
        ::setenv("KX2_CONFIG", previous_.c_str(), 1);
        kx2platform::Settings::Instance().Reload();
    }
    void StartDriver(uint32_t configureError = 0, uint32_t requeueError = 0,
                     int64_t queueAnswer = kKeepBuffers) {
        driver.reset();  // one device at a time
        driver = std::make_unique<FakeFilterDriver>(root_ + "/devices", configureError,
                                                    requeueError, queueAnswer);
    }

    kx2test::TempFolder folder_{"kx2-filter-"};  // goes last, with the devices in it
    std::unique_ptr<FakeFilterDriver> driver;
    std::vector<uint8_t> config_;
    std::string root_, previous_;
};

}  // namespace

TEST_F(GigEFilterDriver, AbsentUntilADriverServesTheDevice) {
    EXPECT_EQ(BRDLNXIsDriverPresent(), 0);
    EXPECT_EQ(BRDLNXGetFailure(), FilterFailure::kOpen);
    BRDLNXClient* client = nullptr;
    EXPECT_EQ(BRDLNXOpen(config_.data(), &client), 0);
    EXPECT_EQ(BRDLNXGetFailure(), FilterFailure::kOpen);
    StartDriver();
    EXPECT_EQ(BRDLNXIsDriverPresent(), 1);
    EXPECT_EQ(BRDLNXGetFailure(), FilterFailure::kNone);  // reset by the next call on the thread
}

TEST_F(GigEFilterDriver, InitAndFiniCountAndFiniAloneIsHarmless) {
    EXPECT_EQ(BRDLNXFini(), 1);
    EXPECT_EQ(BRDLNXInit(), 1);
    EXPECT_EQ(BRDLNXInit(), 1);
    EXPECT_EQ(BRDLNXFini(), 1);
    EXPECT_EQ(BRDLNXFini(), 1);
}

TEST_F(GigEFilterDriver, OpenSendsTheConfigurationBlock) {
    StartDriver(kx2platform::WinError::kGenFailure);
    BRDLNXClient* client = nullptr;
    EXPECT_EQ(BRDLNXOpen(config_.data(), &client), 0);
    EXPECT_EQ(BRDLNXGetFailure(), FilterFailure::kConfigure);
    StartDriver();
    ASSERT_EQ(BRDLNXOpen(config_.data(), &client), 1);
    auto requests = driver->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, kFilterConfigure);
    EXPECT_EQ(requests[0].input, config_);
    EXPECT_EQ(BRDLNXClose(client), 1);
}

TEST_F(GigEFilterDriver, FramesArriveInTheQueuedBuffers) {
    StartDriver();
    BRDLNXClient* client = nullptr;
    ASSERT_EQ(BRDLNXOpen(config_.data(), &client), 1);
    std::vector<uint8_t> first(64, 0), second(64, 0);
    ASSERT_EQ(BRDLNXPutBuffer(client, first.data(), 64), 1);
    ASSERT_EQ(BRDLNXPutBuffer(client, second.data(), 64), 1);
    EXPECT_EQ(driver->Count(kFilterQueueBuffer, 2), 2u);

    std::thread completer([&] { driver->CompleteWait(second.data(), 0, {1, 2, 3, 4}); });
    void* filled = nullptr;
    uint32_t status = 99;
    uint8_t info[kFilterFrameInfoSize] = {};
    EXPECT_EQ(BRDLNXWaitForBuffer(client, 5000, &filled, &status, info), 1);
    completer.join();
    EXPECT_EQ(filled, second.data());
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(info[5], 5);
    EXPECT_EQ(second[3], 4);

    ASSERT_EQ(BRDLNXRequeueBuffer(client, second.data()), 1);
    auto requests = driver->Requests();
    ASSERT_EQ(requests.back().code, kFilterRequeueBuffer);
    EXPECT_EQ(kx2platform::LoadLe64(requests.back().input.data()),
              reinterpret_cast<uintptr_t>(second.data()));

    // Close cancels and collects both buffer requests before the buffers can go.
    EXPECT_EQ(BRDLNXClose(client), 1);
    EXPECT_EQ(driver->Cancelled(2), 2u);
}

TEST_F(GigEFilterDriver, ATimedOutWaitIsTakenUpByTheNextCall) {
    StartDriver();
    BRDLNXClient* client = nullptr;
    ASSERT_EQ(BRDLNXOpen(config_.data(), &client), 1);
    std::vector<uint8_t> buffer(16, 0);
    ASSERT_EQ(BRDLNXPutBuffer(client, buffer.data(), 16), 1);
    void* filled = nullptr;
    uint32_t status = 0;
    uint8_t info[kFilterFrameInfoSize];
    EXPECT_EQ(BRDLNXWaitForBuffer(client, 50, &filled, &status, info), 0);
    EXPECT_EQ(BRDLNXGetFailure(), FilterFailure::kTimeout);
    ASSERT_TRUE(driver->CompleteWait(buffer.data(), 2, {}));
    EXPECT_EQ(BRDLNXWaitForBuffer(client, 5000, &filled, &status, info), 1);
    EXPECT_EQ(filled, buffer.data());
    EXPECT_EQ(status, 2u);
    EXPECT_EQ(driver->Count(kFilterWaitForFrame), 1u);  // no second wait request was issued
    EXPECT_EQ(BRDLNXClose(client), 1);
}

TEST_F(GigEFilterDriver, AnAnswerNamingNoQueuedBufferAndARefusedRequeueFail) {
    StartDriver(0, kx2platform::WinError::kGenFailure);
    BRDLNXClient* client = nullptr;
    ASSERT_EQ(BRDLNXOpen(config_.data(), &client), 1);
    std::vector<uint8_t> buffer(16, 0), stranger(16, 0);
    ASSERT_EQ(BRDLNXPutBuffer(client, buffer.data(), 16), 1);
    std::thread completer([&] { driver->CompleteWait(stranger.data(), 0, {}); });
    void* filled = nullptr;
    uint32_t status = 0;
    uint8_t info[kFilterFrameInfoSize];
    EXPECT_EQ(BRDLNXWaitForBuffer(client, 5000, &filled, &status, info), 0);
    completer.join();
    EXPECT_EQ(BRDLNXGetFailure(), FilterFailure::kWait);
    EXPECT_EQ(filled, nullptr);
    EXPECT_EQ(BRDLNXRequeueBuffer(client, buffer.data()), 0);
    EXPECT_EQ(BRDLNXGetFailure(), FilterFailure::kRequeue);
    EXPECT_EQ(BRDLNXClose(client), 1);
}

// Whatever the driver answers about a buffer is heard: a buffer it cannot take is never reported
// queued, and a buffer it gives up later, or the driver going away, ends a wait at once instead
// of leaving the caller to wait out its time for a frame that cannot come.
TEST_F(GigEFilterDriver, TheDriversAnswerAboutABufferIsHeard) {
    enum class Then { Nothing, DropBuffer, DriverGoes };
    struct Case {
        const char* name;
        int64_t queueAnswer;
        Then then;
        int putResult;
        uint32_t putFailure;
        uint32_t waitFailure;
        uint32_t waitMs;
    };
    const Case cases[] = {
        {"refused when queued", kx2platform::WinError::kGenFailure, Then::Nothing, 0,
         FilterFailure::kQueueBuffer, FilterFailure::kTimeout, 100},
        {"taken at once", 0, Then::Nothing, 1, FilterFailure::kNone, FilterFailure::kTimeout, 100},
        {"given up later", kKeepBuffers, Then::DropBuffer, 1, FilterFailure::kNone,
         FilterFailure::kWait, 5000},
        {"driver gone", kKeepBuffers, Then::DriverGoes, 1, FilterFailure::kNone,
         FilterFailure::kWait, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartDriver(0, 0, c.queueAnswer);
        BRDLNXClient* client = nullptr;
        ASSERT_EQ(BRDLNXOpen(config_.data(), &client), 1);
        std::vector<uint8_t> buffer(16, 0);
        EXPECT_EQ(BRDLNXPutBuffer(client, buffer.data(), 16), c.putResult);
        EXPECT_EQ(BRDLNXGetFailure(), c.putFailure);
        if (c.then == Then::DropBuffer) {
            ASSERT_EQ(driver->Count(kFilterQueueBuffer, 1), 1u);
            ASSERT_TRUE(driver->FailBuffer(buffer.data(), kx2platform::WinError::kGenFailure));
        } else if (c.then == Then::DriverGoes) {
            driver.reset();
        }
        void* filled = nullptr;
        uint32_t status = 0;
        uint8_t info[kFilterFrameInfoSize];
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(BRDLNXWaitForBuffer(client, c.waitMs, &filled, &status, info), 0);
        EXPECT_EQ(BRDLNXGetFailure(), c.waitFailure);
        EXPECT_EQ(filled, nullptr);
        if (c.waitFailure != FilterFailure::kTimeout) {
            EXPECT_LT(MsSince(before), c.waitMs / 2);  // a wait that sat out its time fails
        }
        // Nothing the driver has already answered is waited for again: such a wait would last
        // the whole second a cancelled request is given.
        const auto closing = std::chrono::steady_clock::now();
        EXPECT_EQ(BRDLNXClose(client), 1);
        EXPECT_LT(MsSince(closing), 1000);
    }
}

// The driver stand-in over real device sockets: requests and replies, asynchronous requests
// with cancel, hang-ups, device events, and the listings of the device database.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/DriverIoServer.h"
#include "platform/DriverIoSocket.h"
#include "tests/platform/DeviceRootScope.h"

using namespace kx2platform;

namespace {

constexpr const char* kClass = "{B5EF701F-7947-4D07-8CAD-C84A57A998FB}";
constexpr uint32_t kEcho = 0x100;
constexpr uint32_t kPending = 0x200;

class DriverIoTest : public ::testing::Test {
  protected:
    std::unique_ptr<DriverDeviceServer> Serve(const std::string& name) {
        std::string error;
        auto server = DriverDeviceServer::Create(
            root_.Root(), kClass, name, "INSTANCE\\" + name,
            [this](const DriverRequest& request, DriverReply* reply) {
                if (request.code == kPending) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    pending_.push_back(request);
                    return false;
                }
                if (request.code != kEcho) {
                    reply->error = WinError::kInvalidFunction;
                    return true;
                }
                reply->output = request.input;
                reply->output.push_back(uint8_t(request.outputCapacity));
                return true;
            },
            &error);
        EXPECT_NE(server, nullptr) << error;
        return server;
    }

    kx2test::DeviceRootScope root_;
    std::mutex mutex_;
    std::vector<DriverRequest> pending_;
};

TEST_F(DriverIoTest, SynchronousRequestsRoundTripAndAreCutToCapacity) {
    auto server = Serve("dev0");
    uint32_t error = 99;
    auto handle = DriverHandle::Open(server->Path(), &error);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(error, WinError::kSuccess);

    const uint8_t input[3] = {1, 2, 3};
    uint8_t output[8] = {};
    uint32_t returned = 0;
    EXPECT_EQ(handle->Ioctl(kEcho, input, 3, output, 8, &returned), WinError::kSuccess);
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(output[3], 8);  // the device saw the capacity

    EXPECT_EQ(handle->Ioctl(kEcho, input, 3, output, 2, &returned), WinError::kSuccess);
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(handle->Ioctl(0x999, input, 3, output, 8, &returned), WinError::kInvalidFunction);
}

TEST_F(DriverIoTest, OpeningAMissingDeviceReportsFileNotFound) {
    uint32_t error = 0;
    EXPECT_EQ(DriverHandle::Open(root_.Root() + "/" + kClass + "/none", &error), nullptr);
    EXPECT_EQ(error, WinError::kFileNotFound);
}

TEST_F(DriverIoTest, PendingRequestsCompleteLaterOrAreCancelled) {
    auto server = Serve("dev0");
    auto handle = DriverHandle::Open(server->Path(), nullptr);
    ASSERT_NE(handle, nullptr);
    uint64_t first = 0, second = 0;
    ASSERT_EQ(handle->Submit(kPending, "a", 1, 16, &first), WinError::kSuccess);
    ASSERT_EQ(handle->Submit(kPending, "b", 1, 16, &second), WinError::kSuccess);
    DriverReply reply;
    EXPECT_FALSE(handle->Wait(first, 20, &reply));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pending_.size() == 2) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The second completes first; the first is cancelled.
    server->Complete(pending_[1].connection, pending_[1].tag, DriverReply{0, {42}});
    ASSERT_TRUE(handle->Wait(second, 5000, &reply));
    EXPECT_EQ(reply.error, WinError::kSuccess);
    EXPECT_EQ(reply.output, std::vector<uint8_t>{42});

    ASSERT_EQ(handle->Cancel(first), WinError::kSuccess);
    ASSERT_TRUE(handle->Wait(first, 5000, &reply));
    EXPECT_EQ(reply.error, WinError::kOperationAborted);
    // A completion after the cancel is dropped.
    server->Complete(pending_[0].connection, pending_[0].tag, DriverReply{0, {1}});
}

TEST_F(DriverIoTest, DeviceGoingAwayFailsOutstandingRequests) {
    auto server = Serve("dev0");
    auto handle = DriverHandle::Open(server->Path(), nullptr);
    ASSERT_NE(handle, nullptr);
    uint64_t tag = 0;
    ASSERT_EQ(handle->Submit(kPending, nullptr, 0, 0, &tag), WinError::kSuccess);
    server.reset();
    DriverReply reply;
    ASSERT_TRUE(handle->Wait(tag, 5000, &reply));
    EXPECT_EQ(reply.error, WinError::kFileNotFound);
    uint8_t out[4];
    EXPECT_NE(handle->Ioctl(kEcho, nullptr, 0, out, 4, nullptr), WinError::kSuccess);
}

TEST_F(DriverIoTest, EventsReachSubscribedConnectionsOnly) {
    auto server = Serve("dev0");
    auto events = DriverHandle::Open(server->Path(), nullptr);
    auto plain = DriverHandle::Open(server->Path(), nullptr);
    ASSERT_NE(events, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(events->SubscribeEvents(), WinError::kSuccess);
    EXPECT_EQ(server->EventConnectionCount(), 1u);
    server->SendEvent("{1790EA81-779F-49A3-880E-4E4C45779109}", "1f,0,0,0,0,0,x");

    std::string guid, text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    DriverHandle::EventRead read;
    while ((read = events->ReadEvent(&guid, &text)) == DriverHandle::EventRead::Nothing) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(read, DriverHandle::EventRead::Event);
    EXPECT_EQ(guid, "{1790EA81-779F-49A3-880E-4E4C45779109}");
    EXPECT_EQ(text, "1f,0,0,0,0,0,x");
    EXPECT_EQ(plain->ReadEvent(&guid, &text), DriverHandle::EventRead::Nothing);

    server.reset();
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((read = events->ReadEvent(&guid, &text)) == DriverHandle::EventRead::Nothing) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(read, DriverHandle::EventRead::HangUp);
}

TEST_F(DriverIoTest, ListingShowsPresentDevicesSortedWithInstanceIds) {
    auto b = Serve("b-dev");
    auto a = Serve("a-dev");
    // A socket whose process is gone stays behind as a file but is not present.
    const std::string stale = root_.Root() + "/" + kClass + "/c-stale";
    // The checkout's path may make the socket's path longer than a socket address holds.
    int fd = ListenDeviceSocket(stale);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    close(fd);

    std::vector<DeviceInterfaceEntry> entries;
    ASSERT_TRUE(ListDeviceInterfaces(kClass, &entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "a-dev");
    EXPECT_EQ(entries[0].instanceId, "INSTANCE\\a-dev");
    EXPECT_EQ(entries[0].path, a->Path());
    EXPECT_EQ(entries[1].name, "b-dev");

    ASSERT_TRUE(ListDeviceInterfaces("{00000000-0000-0000-0000-000000000000}", &entries));
    EXPECT_TRUE(entries.empty());

    // A device may take over a name whose process died.
    auto c = Serve("c-stale");
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(ListDeviceInterfaces(kClass, &entries));
    EXPECT_EQ(entries.size(), 3u);
    std::string error;
    EXPECT_EQ(DriverDeviceServer::Create(root_.Root(), kClass, "a-dev", "", nullptr, &error),
              nullptr);
}

TEST_F(DriverIoTest, PathsLongerThanASocketAddressWork) {
    root_.Write("");
    std::string name(60, 'x');
    auto server = Serve(name);
    ASSERT_NE(server, nullptr);
    ASSERT_GT(server->Path().size(), sizeof(sockaddr_un::sun_path));
    auto handle = DriverHandle::Open(server->Path(), nullptr);
    ASSERT_NE(handle, nullptr);
    uint8_t out[4];
    EXPECT_EQ(handle->Ioctl(kEcho, nullptr, 0, out, 4, nullptr), WinError::kSuccess);
}

TEST_F(DriverIoTest, ControllerTreeListsMembersAndTheirChildren) {
    const char* setup = "{6BDD1FC1-810F-11D0-BEC7-08002BE2092F}";
    auto a = DeviceTreeEntry::Create(root_.Root(), setup, "host0", "cam1", "1394\\CAM1");
    auto b = DeviceTreeEntry::Create(root_.Root(), setup, "host1", "cam2", "1394\\CAM2");
    auto c = DeviceTreeEntry::Create(root_.Root(), setup, "host1", "cam3", "1394\\CAM3");
    ASSERT_TRUE(a && b && c);
    std::vector<std::vector<std::string>> members;
    ASSERT_TRUE(ListSetupClassChildren(setup, &members));
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0], std::vector<std::string>{"1394\\CAM1"});
    EXPECT_EQ(members[1], (std::vector<std::string>{"1394\\CAM2", "1394\\CAM3"}));
    c.reset();
    ASSERT_TRUE(ListSetupClassChildren(setup, &members));
    EXPECT_EQ(members[1], std::vector<std::string>{"1394\\CAM2"});
}

TEST_F(DriverIoTest, DriverVersionsComeFromVersionFiles) {
    ASSERT_EQ(mkdir(root_.Root().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_.Root() + "/drivers").c_str(), 0755), 0);
    struct Case {
        const char* file;
        const char* content;  // null: no file
        bool found;
        const char* version;
    };
    const Case cases[] = {
        {"camdrv.sys", "2.3.0.14\n", true, "2.3.0.14"},
        {"usbcam.sys", nullptr, false, ""},
        {"bad.sys", "2.3.x.1", false, ""},
        {"short.sys", "2.3", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.content != nullptr) {
            std::ofstream(root_.Root() + "/drivers/" + c.file + ".version") << c.content;
        }
        std::string version;
        EXPECT_EQ(ReadDriverFileVersion(c.file, &version), c.found);
        EXPECT_EQ(version, c.version);
    }
    std::string version;
    EXPECT_FALSE(ReadDriverFileVersion("../drivers/camdrv.sys", &version));
}

TEST_F(DriverIoTest, ManyThreadsShareOneHandle) {
    auto server = Serve("dev0");
    auto handle = DriverHandle::Open(server->Path(), nullptr);
    ASSERT_NE(handle, nullptr);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                uint8_t in[2] = {uint8_t(t), uint8_t(i)};
                uint8_t out[3] = {};
                if (handle->Ioctl(kEcho, in, 2, out, 3, nullptr) != WinError::kSuccess ||
                    out[0] != t || out[1] != i) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace

// The driver stand-in over real device sockets: requests and replies, asynchronous requests
// with cancel, hang-ups, device events, and the listings of the device database.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/DriverIoServer.h"
#include "platform/DriverIoSocket.h"
#include "tests/platform/DeviceRootScope.h"

using namespace kx2platform;

namespace {

// The interface class under which every device in these tests is served and listed; the stale
// socket path is built from it too, and ListDeviceInterfaces is queried with it, expecting to find
// exactly the devices served here.
constexpr const char* kClass = "{B5EF701F-7947-4D07-8CAD-C84A57A998FB}";
// The handler in Serve answers this code at once: the input followed by one byte holding the
// output capacity. A 3-byte input with capacity 8 comes back as 4 bytes ending in 8.
constexpr uint32_t kEcho = 0x100;
// The handler stores requests with this code in pending_ and returns false, so no reply goes out
// until the test calls Complete with that request's connection and tag.
constexpr uint32_t kPending = 0x200;

// Each test gets its own device root from root_. Requests the handler holds back collect in
// pending_, which both the handler and the test's polling loops touch, so every access goes
// through mutex_.
class DriverIoTest : public ::testing::Test {
  protected:
    // Creates a device named `name` under kClass in this test's root, with instance id
    // "INSTANCE\\name". The handler's return value says whether the reply goes out now (true) or
    // later through Complete (false). A failed Create is reported as a non-fatal failure with its
    // message, and null is still returned.
    std::unique_ptr<DriverDeviceServer> Serve(const std::string& name) {
        std::string error;
        auto server = DriverDeviceServer::Create(
            root_.Root(), kClass, name, "INSTANCE\\" + name,
            [this](const DriverRequest& request, DriverReply* reply) {
                if (request.code == kPending) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // The whole request is kept, including its connection and tag, which Complete
                    // needs later to address the reply.
                    pending_.push_back(request);
                    return false;
                }
                // Any code other than kEcho and kPending is answered at once with
                // kInvalidFunction, as the 0x999 request in the first test checks.
                if (request.code != kEcho) {
                    reply->error = WinError::kInvalidFunction;
                    return true;
                }
                reply->output = request.input;
                // The capacity is cut to one byte: capacity 8 appends 8, but capacity 300 would
                // append 44.
                reply->output.push_back(uint8_t(request.outputCapacity));
                return true;
            },
            &error);
        EXPECT_NE(server, nullptr) << error;
        return server;
    }
    // The first `count` requests left pending, once the device has seen them all.
    std::vector<DriverRequest> WaitPending(size_t count) {
        // Polls every 2 ms for up to five seconds. After the deadline it returns an empty vector,
        // and callers check the size to tell that too few requests arrived.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (pending_.size() >= count) {
                    // Copies of the first `count` requests in arrival order, so element 0 is the
                    // first request the device saw.
                    return {pending_.begin(), pending_.begin() + std::ptrdiff_t(count)};
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The device root handed to every Create. ListDeviceInterfaces and ListSetupClassChildren take
    // no root, yet they are expected to see what was created under this one.
    kx2test::DeviceRootScope root_;
    std::mutex mutex_;
    std::vector<DriverRequest> pending_;
};

// Traces the echo: input {1,2,3} with capacity 8 gives the reply {1,2,3,8}, so 4 bytes are
// returned. With capacity 2 the device's 4-byte reply is cut to 2, and the call still succeeds.
TEST_F(DriverIoTest, SynchronousRequestsRoundTripAndAreCutToCapacity) {
    auto server = Serve("dev0");
    // Starting at 99 shows that Open wrote kSuccess, rather than leaving the value untouched.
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
    // 0x999 is neither kEcho nor kPending, so the handler's error comes back as the call's result.
    EXPECT_EQ(handle->Ioctl(0x999, input, 3, output, 8, &returned), WinError::kInvalidFunction);
}

TEST_F(DriverIoTest, OpeningAMissingDeviceReportsFileNotFound) {
    uint32_t error = 0;
    // No device serves this path under kClass, so Open gives null and sets kFileNotFound.
    EXPECT_EQ(DriverHandle::Open(root_.Root() + "/" + kClass + "/none", &error), nullptr);
    EXPECT_EQ(error, WinError::kFileNotFound);
}

TEST_F(DriverIoTest, PendingRequestsCompleteLaterOrAreCancelled) {
    auto server = Serve("dev0");
    auto handle = DriverHandle::Open(server->Path(), nullptr);
    ASSERT_NE(handle, nullptr);
    uint64_t first = 0, second = 0;
    // Submit returns at once with a tag for each request. Because the handler holds both requests,
    // the 20 ms Wait on the first one times out.
    ASSERT_EQ(handle->Submit(kPending, "a", 1, 16, &first), WinError::kSuccess);
    ASSERT_EQ(handle->Submit(kPending, "b", 1, 16, &second), WinError::kSuccess);
    DriverReply reply;
    EXPECT_FALSE(handle->Wait(first, 20, &reply));

    // Submit succeeding is not taken to mean the device has both requests, so this waits until the
    // handler has stored two before pending_ is indexed.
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

    // Cancelling the still-pending first request completes it locally. Wait then reports
    // kOperationAborted even though the device never answered it.
    ASSERT_EQ(handle->Cancel(first), WinError::kSuccess);
    ASSERT_TRUE(handle->Wait(first, 5000, &reply));
    EXPECT_EQ(reply.error, WinError::kOperationAborted);
    // A completion after the cancel is dropped.
    server->Complete(pending_[0].connection, pending_[0].tag, DriverReply{0, {1}});
}

TEST_F(DriverIoTest, AClientThatDoesNotReadGetsEveryReplyLaterWhileOthersAreServed) {
    // Far more large replies than a socket holds, completed while their client reads nothing
    // (a starved reading thread): none may be lost, and the device must keep answering.
    constexpr int kReplies = 8;
    // 150 KiB for each reply: eight of them make 1200 KiB waiting on one client that reads
    // nothing.
    constexpr uint32_t kBytes = 150 * 1024;
    auto server = Serve("dev0");
    auto slow = DriverHandle::Open(server->Path(), nullptr);
    auto other = DriverHandle::Open(server->Path(), nullptr);
    // Three clients: `slow` reads only at the end, `other` shows the device still answers, and
    // `leaving` closes with its replies unread.
    auto leaving = DriverHandle::Open(server->Path(), nullptr);
    ASSERT_TRUE(slow && other && leaving);
    std::vector<uint64_t> tags(kReplies);
    for (uint64_t& tag : tags) {
        // The tags are kept in submission order, so the read loop can check that replies arrive in
        // the reverse of it.
        ASSERT_EQ(slow->Submit(kPending, nullptr, 0, kBytes, &tag), WinError::kSuccess);
    }
    for (int i = 0; i < kReplies; ++i) {
        // A null tag pointer: the leaving client's tags are never needed.
        ASSERT_EQ(leaving->Submit(kPending, nullptr, 0, kBytes, nullptr), WinError::kSuccess);
    }
    // All 16 requests must reach the handler before any is completed. The partition below treats
    // the connection of the first request the device saw as the slow client's.
    const std::vector<DriverRequest> requests = WaitPending(2 * kReplies);
    ASSERT_EQ(requests.size(), size_t(2 * kReplies));

    // The device completes the slow client's requests last first, then the leaving one's.
    std::vector<DriverRequest> order(requests.rbegin(), requests.rend());
    // Reversing gives last-first order. The stable partition then moves that connection's requests
    // to the front and keeps their reversed order: arrivals s0..s7, l0..l7 become s7..s0, l7..l0.
    std::stable_partition(order.begin(), order.end(), [&](const DriverRequest& r) {
        return r.connection == requests[0].connection;
    });
    std::mutex mutex;
    std::condition_variable changed;
    bool completed = false;
    // Completes all 16 requests in that order, filling each payload with the tag's low byte, then
    // sets `completed`. The test waits on the flag for at most five seconds, so a Complete that
    // blocked on the unread socket fails an expectation instead of hanging the test.
    std::thread device([&] {
        for (const DriverRequest& request : order) {
            server->Complete(request.connection, request.tag,
                             DriverReply{WinError::kSuccess,
                                         std::vector<uint8_t>(kBytes, uint8_t(request.tag))});
        }
        std::lock_guard<std::mutex> lock(mutex);
        completed = true;
        changed.notify_all();
    });
    // Joins the device thread on every way out of the test, including an ASSERT's early return,
    // since destroying a std::thread that is still joinable calls std::terminate.
    struct Joined {
        std::thread& thread;
        ~Joined() { thread.join(); }
    } joined{device};
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return completed; }))
            << "completing waited for a client that does not read";
    }
    // One client leaves with its replies unread; they go with it.
    leaving.reset();
    const uint8_t input[2] = {7, 8};
    uint8_t output[3] = {};
    // Echo with capacity 3 gives {7,8,3}, and output[1] == 8 shows the input came back. The device
    // still serves others while the slow client's replies are queued.
    EXPECT_EQ(other->Ioctl(kEcho, input, 2, output, 3, nullptr), WinError::kSuccess);
    EXPECT_EQ(output[1], 8);

    // Read straight off the socket to see the order the device sent them in.
    std::vector<uint8_t> buffer(kMaxFrameBytes);
    for (int i = 0; i < kReplies; ++i) {
        SCOPED_TRACE(i);
        pollfd pfd{slow->Fd(), POLLIN, 0};
        ASSERT_EQ(poll(&pfd, 1, 5000), 1) << "reply lost";
        ssize_t n = recv(slow->Fd(), buffer.data(), buffer.size(), 0);
        DriverFrame frame;
        ASSERT_TRUE(n > 0 && DecodeFrame(buffer.data(), size_t(n), &frame));
        EXPECT_EQ(frame.type, FrameType::Reply);
        // The i-th frame read carries tags[7 - i]: the last submitted comes first, matching the
        // order the device completed them in.
        EXPECT_EQ(frame.tag, tags[kReplies - 1 - i]);
        ASSERT_EQ(frame.payload.size(), kBytes);
        // The device thread filled every byte with the tag's low byte, so the first and last bytes
        // both show that the payload arrived whole.
        EXPECT_EQ(frame.payload.front(), uint8_t(frame.tag));
        EXPECT_EQ(frame.payload.back(), uint8_t(frame.tag));
    }
}

TEST_F(DriverIoTest, AnEventConnectionThatDoesNotReadKeepsItsOldestEventsOnly) {
    // Events, unlike replies, come without a request: one that is never read must not pile up.
    constexpr int kEvents = 1000;
    auto server = Serve("dev0");
    auto events = DriverHandle::Open(server->Path(), nullptr);
    ASSERT_NE(events, nullptr);
    ASSERT_EQ(events->SubscribeEvents(), WinError::kSuccess);
    for (int i = 0; i < kEvents; ++i) {
        // Each event's text is its index, so the reader can check for gaps.
        server->SendEvent("{1790EA81-779F-49A3-880E-4E4C45779109}", std::to_string(i));
    }
    // Read until the device has had a quiet moment (or has sent them all); what arrives is a
    // gapless start.
    int received = 0;
    // Reset after every event, so the loop ends once 500 ms pass without one.
    auto quietUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (received < kEvents && std::chrono::steady_clock::now() < quietUntil) {
        std::string guid, text;
        DriverHandle::EventRead read = events->ReadEvent(&guid, &text);
        // A hang-up would mean excess events closed the connection instead of being dropped.
        ASSERT_NE(read, DriverHandle::EventRead::HangUp);
        if (read == DriverHandle::EventRead::Nothing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        // The n-th event read must carry the text n: nothing is missing from the start.
        ASSERT_EQ(text, std::to_string(received));
        ++received;
        quietUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    }
    EXPECT_GT(received, 0);
    // Fewer than all 1000 arrive, so the later events were dropped rather than queued.
    EXPECT_LT(received, kEvents);
}

TEST_F(DriverIoTest, DeviceGoingAwayFailsOutstandingRequests) {
    auto server = Serve("dev0");
    auto handle = DriverHandle::Open(server->Path(), nullptr);
    ASSERT_NE(handle, nullptr);
    uint64_t tag = 0;
    // Capacity 0: only the error code of the reply matters here.
    ASSERT_EQ(handle->Submit(kPending, nullptr, 0, 0, &tag), WinError::kSuccess);
    // Destroying the server fails the outstanding request with kFileNotFound, and any later Ioctl
    // on the handle fails too.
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
    // Only the connection that subscribed is counted; `plain` is not.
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
    // The connection that never subscribed gets no event.
    EXPECT_EQ(plain->ReadEvent(&guid, &text), DriverHandle::EventRead::Nothing);

    // Once the server goes, the subscribed connection reads HangUp instead of Nothing.
    server.reset();
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((read = events->ReadEvent(&guid, &text)) == DriverHandle::EventRead::Nothing) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(read, DriverHandle::EventRead::HangUp);
}

TEST_F(DriverIoTest, ListingShowsPresentDevicesSortedWithInstanceIds) {
    // `b` is served before `a`, so the listing's name order cannot come from creation order.
    auto b = Serve("b-dev");
    auto a = Serve("a-dev");
    // A socket whose process is gone stays behind as a file but is not present.
    const std::string stale = root_.Root() + "/" + kClass + "/c-stale";
    // The checkout's path may make the socket's path longer than a socket address holds.
    int fd = ListenDeviceSocket(stale);
    // With its listening descriptor closed, the socket file stays, but no process serves it.
    ASSERT_GE(fd, 0) << std::strerror(errno);
    close(fd);

    std::vector<DeviceInterfaceEntry> entries;
    ASSERT_TRUE(ListDeviceInterfaces(kClass, &entries));
    // Two entries: the stale socket file is not counted as present.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "a-dev");
    EXPECT_EQ(entries[0].instanceId, "INSTANCE\\a-dev");
    EXPECT_EQ(entries[0].path, a->Path());
    EXPECT_EQ(entries[1].name, "b-dev");

    // This call also shows that listing clears the entries left by the previous call rather than
    // appending to them.
    ASSERT_TRUE(ListDeviceInterfaces("{00000000-0000-0000-0000-000000000000}", &entries));
    EXPECT_TRUE(entries.empty());

    // A device may take over a name whose process died.
    auto c = Serve("c-stale");
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(ListDeviceInterfaces(kClass, &entries));
    EXPECT_EQ(entries.size(), 3u);
    std::string error;
    // `a-dev` is still served, so a second device of that name is refused. The null handler is
    // never reached.
    EXPECT_EQ(DriverDeviceServer::Create(root_.Root(), kClass, "a-dev", "", nullptr, &error),
              nullptr);
}

TEST_F(DriverIoTest, PathsLongerThanASocketAddressWork) {
    root_.Write("");
    // A 60-byte name plus the 38-byte class and its slashes already makes 100 bytes before the
    // root is added, past the 108 bytes sun_path holds on Linux.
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
    // Each entry names a host, a child and the child's instance id.
    auto a = DeviceTreeEntry::Create(root_.Root(), setup, "host0", "cam1", "1394\\CAM1");
    auto b = DeviceTreeEntry::Create(root_.Root(), setup, "host1", "cam2", "1394\\CAM2");
    auto c = DeviceTreeEntry::Create(root_.Root(), setup, "host1", "cam3", "1394\\CAM3");
    ASSERT_TRUE(a && b && c);
    std::vector<std::vector<std::string>> members;
    // Children are grouped by host in host order: host0 holds CAM1, and host1 holds CAM2 and CAM3.
    ASSERT_TRUE(ListSetupClassChildren(setup, &members));
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0], std::vector<std::string>{"1394\\CAM1"});
    EXPECT_EQ(members[1], (std::vector<std::string>{"1394\\CAM2", "1394\\CAM3"}));
    // Destroying an entry removes it from the tree, so host1 keeps only CAM2.
    c.reset();
    ASSERT_TRUE(ListSetupClassChildren(setup, &members));
    EXPECT_EQ(members[1], std::vector<std::string>{"1394\\CAM2"});
}

TEST_F(DriverIoTest, DriverVersionsComeFromVersionFiles) {
    // The fixture does not make the root, so the test creates it and its drivers folder.
    ASSERT_EQ(mkdir(root_.Root().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_.Root() + "/drivers").c_str(), 0755), 0);
    struct Case {
        const char* file;
        const char* content;  // null: no file
        bool found;
        const char* version;
    };
    // A version is read from "<driver>.version" under drivers. The trailing newline is dropped,
    // while a non-numeric part or a two-part value is refused.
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
        // On failure the version stays empty.
        EXPECT_EQ(version, c.version);
    }
    std::string version;
    // A name that climbs out of drivers is refused, even though it leads to a version file that
    // exists.
    EXPECT_FALSE(ReadDriverFileVersion("../drivers/camdrv.sys", &version));
}

// Four threads make 50 echo calls each on one handle. Each thread checks that its own (t, i) pair
// comes back, so replies mixed up between threads count as failures.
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

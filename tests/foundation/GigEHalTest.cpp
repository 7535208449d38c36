// The GigE control layer and GigEInterface against virtual GigE cameras on loopback: discovery,
// routing, round trips in both protocols, late and foreign answers, GVCP acknowledgements, the
// configuration-ROM walk, the heartbeat and the interface's slots.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "library/foundation/GigEInterface.h"
#include "library/foundation/HalGigE.h"
#include "library/foundation/IOBase.h"
#include "tests/foundation/GigETestNetwork.h"

using namespace Korvex2;
using gigetest::VirtualNetwork;
using kx2vcam::CameraModel;

namespace {

constexpr uint32_t kCapacity = 128;
constexpr uint32_t kBlockQuadlets = 16384;  // 64 KiB

struct CameraList {
    std::array<GigECameraInfo*, kCapacity> records{};
    uint32_t count = 0;

    uint32_t Discover() {
        count = kCapacity;
        EXPECT_EQ(HAL_GigEEnumerateCameras(records.data(), &count), HalStatus::kOk);
        return count;
    }
    GigECameraInfo* At(const char* ip) {
        for (uint32_t i = 0; i < count; ++i) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &records[i]->cameraAddress.sin_addr, text, sizeof(text));
            if (std::string(text) == ip) return records[i];
        }
        return nullptr;
    }
    void FreeAll() {
        for (uint32_t i = 0; i < count; ++i) HAL_GigEFreeCamera(records[i]);
        count = 0;
    }
    ~CameraList() { FreeAll(); }
};

uint32_t CountAccesses(CameraModel& model, uint32_t address) {
    auto log = model.AccessLog();
    return uint32_t(std::count_if(log.begin(), log.end(), [&](const kx2vcam::AccessRecord& r) {
        return !r.write && r.address == address;
    }));
}

// Two GVCP cameras (127.0.0.2, .3) and one native-only camera (127.0.0.4), discovered once with
// Strellix enumeration on; the tests share them.
class GigECameras : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        network = new VirtualNetwork();
        // A heartbeat every 30 s: after its first read it leaves the injected faults alone.
        network->AddCamera(true).PokeQuadlet(0xFFFF, kGvcpHeartbeatTimeout, 60000);
        network->AddCamera(true).PokeQuadlet(0xFFFF, kGvcpHeartbeatTimeout, 60000);
        network->AddCamera(false);
        network->Configure("EnableStrellixEnumeration=1\n");
        list = new CameraList();
        list->Discover();
    }
    static void TearDownTestSuite() {
        delete list;
        delete network;
    }
    void SetUp() override {
        ASSERT_EQ(list->count, 3u);
        gvcp = list->At("127.0.0.2");
        native = list->At("127.0.0.4");
        ASSERT_NE(gvcp, nullptr);
        ASSERT_NE(native, nullptr);
    }
    void TearDown() override {
        for (size_t i = 0; i < 3; ++i) network->Model(i).ClearFaults();
    }
    CameraModel& GvcpModel() { return network->Model(0); }
    CameraModel& NativeModel() { return network->Model(2); }

    static VirtualNetwork* network;
    static CameraList* list;
    GigECameraInfo* gvcp = nullptr;
    GigECameraInfo* native = nullptr;
};
VirtualNetwork* GigECameras::network = nullptr;
CameraList* GigECameras::list = nullptr;

}  // namespace

// ---- Discovery ---------------------------------------------------------------------------------

TEST_F(GigECameras, DiscoveryOnLoopbackFindsAllThreeAndTellsThemApart) {
    GigECameraInfo* second = list->At("127.0.0.3");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(gvcp->isGvcp, 1);
    EXPECT_EQ(second->isGvcp, 1);
    EXPECT_EQ(native->isGvcp, 0);
    EXPECT_EQ(ntohs(gvcp->cameraAddress.sin_port), network->Port());
    EXPECT_EQ(gvcp->localAddress.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    // One control socket for the interface, shared by its cameras.
    EXPECT_EQ(gvcp->controlSocket, native->controlSocket);
    uint8_t nonGev = 9;
    EXPECT_EQ(HAL_GigEIsNonGev(gvcp, &nonGev), 0);
    EXPECT_EQ(nonGev, 0);
    EXPECT_EQ(HAL_GigEIsNonGev(native, &nonGev), 0);
    EXPECT_EQ(nonGev, 1);
    EXPECT_EQ(HAL_GigEIsNonGev(native, nullptr), HalStatus::kInvalidArgument);
}

TEST(GigEDiscovery, NativeOnlyCamerasNeedTheStrellixSwitch) {
    VirtualNetwork network;
    network.AddCamera(true);
    network.AddCamera(false);
    network.AddCamera(false);  // two probe failures in a row are both removed
    network.Configure();
    CameraList list;
    ASSERT_EQ(list.Discover(), 1u);
    EXPECT_NE(list.At("127.0.0.2"), nullptr);
    list.FreeAll();

    network.Configure("EnableStrellixEnumeration=1\n");
    ASSERT_EQ(list.Discover(), 3u);
    GigEInterface nativeInterface(list.At("127.0.0.3"));
    EXPECT_EQ(nativeInterface.GetInterfaceType(), InterfaceType::Ieee1394);
    GigEInterface gvcpInterface(list.At("127.0.0.2"));
    EXPECT_EQ(gvcpInterface.GetInterfaceType(), InterfaceType::GigE);
}

// A camera whose read answers do not echo the request's operation word is still found, and its
// native reads (configuration ROM, boot-monitor memory) succeed.
TEST(GigEDiscovery, ReadAnswersNeedNotEchoTheOperationWord) {
    VirtualNetwork network;
    network.AddCamera(false);
    network.Model(0).PokeQuadlet(0xD001, 0x4000, 0x600DCAFE);
    network.Configure("EnableStrellixEnumeration=1\n");
    for (int operation : {0x0000, 0x8000, 0xC081, 0xFFFF}) {
        network.Face(0).AnswerNativeReadsWith(operation);
        CameraList list;
        ASSERT_EQ(list.Discover(), 1u) << operation;
        uint32_t value = 0;
        EXPECT_EQ(HAL_GigEReadQuadlet(list.records[0], 0xF0000410, 0xFFFF, &value), 0);
        EXPECT_EQ(value, 0x00C0FFEEu);
        uint32_t block[2] = {};
        EXPECT_EQ(HAL_GigEReadBlock(list.records[0], 0x4000, 0xD001, block, 2), 0);
        EXPECT_EQ(block[0], 0x600DCAFEu);
    }
}

TEST(GigEDiscovery, SettingsLimitOrSwitchOffTheSearch) {
    VirtualNetwork network;
    network.AddCamera(true);
    struct Case {
        const char* extra;
        const char* ipWord;
        uint32_t found;
    } cases[] = {
        {"", "127.0.0.1", 1},
        {"", "192.0.2.1", 0},       // another interface: loopback is not searched
        {"", "not-an-address", 0},  // a word that is no address excludes every interface
        {"DisableGigEEnumeration=1\n", "127.0.0.1", 0},
    };
    for (const auto& c : cases) {
        network.Configure(c.extra, c.ipWord);
        uint64_t before = network.Face(0).RequestsReceived();
        CameraList list;
        EXPECT_EQ(list.Discover(), c.found) << c.extra << c.ipWord;
        if (c.found == 0) {
            EXPECT_EQ(network.Face(0).RequestsReceived(), before);
        }
    }
}

TEST(GigEDiscovery, ListStopsAtTheCallersCapacity) {
    VirtualNetwork network;
    network.AddCamera(true);
    network.AddCamera(true);
    network.Configure();
    std::array<GigECameraInfo*, 1> one{};
    uint32_t count = 1;
    ASSERT_EQ(HAL_GigEEnumerateCameras(one.data(), &count), 0);
    ASSERT_EQ(count, 1u);
    HAL_GigEFreeCamera(one[0]);
}

// ---- Routing and round trips
// ---------------------------------------------------------------------

// A GVCP status fault shows which protocol an access took: GVCP accesses fail, native ones do not.
TEST_F(GigECameras, RoutingDependsOnTheCameraAndTheLowAddressOnly) {
    struct Case {
        bool gvcpCamera;
        uint32_t low;
        uint16_t high;
        bool viaGvcp;
    } cases[] = {
        {true, 0xF0F00614, 0xFFFF, true},  {true, 0xF0F0FFFC, 0xD001, true},
        {true, 0xF0000400, 0xFFFF, false}, {true, 0xF0F10000, 0xFFFF, false},
        {true, 0x00001000, 0xD001, false}, {false, 0xF0F00614, 0xFFFF, false},
    };
    for (const auto& c : cases) {
        GigECameraInfo* camera = c.gvcpCamera ? gvcp : native;
        kx2vcam::GigEFace& face = network->Face(c.gvcpCamera ? 0 : 2);
        face.GvcpStatusNext(1, 0x8001);
        EXPECT_EQ(HAL_GigEWriteQuadlet(camera, c.low, c.high, 0x1234), c.viaGvcp ? 3 : 0)
            << std::hex << c.low;
        face.GvcpStatusNext(0, 0);
    }
}

TEST_F(GigECameras, QuadletsRoundTripInBothProtocolsAndSpaces) {
    struct Case {
        bool gvcpCamera;
        uint32_t low;
        uint16_t high;
        uint16_t space;
    } cases[] = {{true, 0xF0F00840, 0xFFFF, 0xFFFF},
                 {true, 0x00002000, 0xD001, 0xD001},
                 {false, 0xF0F00840, 0xFFFF, 0xFFFF},
                 {false, 0x00002000, 0xD001, 0xD001},
                 {false, 0x00000040, 0xD000, 0xD000}};
    uint32_t value = 0x10203040;
    for (const auto& c : cases) {
        GigECameraInfo* camera = c.gvcpCamera ? gvcp : native;
        CameraModel& model = c.gvcpCamera ? GvcpModel() : NativeModel();
        ++value;
        ASSERT_EQ(HAL_GigEWriteQuadlet(camera, c.low, c.high, value), 0);
        EXPECT_EQ(model.PeekQuadlet(c.space, c.low), value);  // the camera holds it in bus order
        uint32_t back = 0;
        ASSERT_EQ(HAL_GigEReadQuadlet(camera, c.low, c.high, &back), 0);
        EXPECT_EQ(back, value);
    }
}

TEST_F(GigECameras, SixtyFourKiBBlocksRoundTripInBothProtocols) {
    struct Case {
        bool gvcpCamera;
        uint32_t low;
        uint16_t high;
    } cases[] = {{true, 0xF0F00000, 0xFFFF},   // GVCP, 128 registers per command
                 {true, 0x00100000, 0xD001},   // native on a GVCP camera
                 {false, 0xF0F00000, 0xFFFF},  // native on a native-only camera
                 {false, 0x00200000, 0xD001}};
    std::vector<uint32_t> data(kBlockQuadlets), back(kBlockQuadlets);
    uint32_t seed = 1;
    for (const auto& c : cases) {
        for (auto& v : data) v = (seed = seed * 1103515245u + 12345u);
        GigECameraInfo* camera = c.gvcpCamera ? gvcp : native;
        CameraModel& model = c.gvcpCamera ? GvcpModel() : NativeModel();
        ASSERT_EQ(HAL_GigEWriteBlock(camera, c.low, c.high, data.data(), kBlockQuadlets), 0);
        EXPECT_EQ(model.PeekQuadlet(c.high, c.low + 4 * 1000), data[1000]);
        std::fill(back.begin(), back.end(), 0);
        ASSERT_EQ(HAL_GigEReadBlock(camera, c.low, c.high, back.data(), kBlockQuadlets), 0);
        EXPECT_EQ(back, data) << std::hex << c.low;
    }
}

TEST_F(GigECameras, BlocksGoIn512ByteTransactionsAndStopAtTheFirstFailure) {
    std::vector<uint32_t> data(150, 7);  // 600 bytes: 512 + 88
    NativeModel().ClearAccessLog();
    ASSERT_EQ(HAL_GigEWriteBlock(native, 0x3000, 0xD001, data.data(), 150), 0);
    auto log = NativeModel().AccessLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].length, 512u);
    EXPECT_EQ(log[1].address, 0x3200u);
    EXPECT_EQ(log[1].length, 88u);

    NativeModel().ClearAccessLog();
    NativeModel().FailNext(1);
    EXPECT_EQ(HAL_GigEWriteBlock(native, 0x3000, 0xD001, data.data(), 256), HalStatus::kTimeout);
    EXPECT_EQ(NativeModel().AccessLog().size(), 1u);
}

TEST_F(GigECameras, NativeAccessesOutsideTheThreeSpaces) {
    uint64_t before = network->Face(2).RequestsReceived();
    EXPECT_EQ(HAL_GigEWriteQuadlet(native, 0x1000, 0x1234, 1), 1);
    auto start = std::chrono::steady_clock::now();
    uint32_t value = 0;
    EXPECT_EQ(HAL_GigEReadQuadlet(native, 0x1000, 0x1234, &value), HalStatus::kTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    EXPECT_EQ(network->Face(2).RequestsReceived(), before);
}

// ---- Faults on the wire -----------------------------------------------------------------------

TEST_F(GigECameras, LateAnswersNeverBecomeTheNextResult) {
    struct Case {
        GigECameraInfo* camera;
        size_t face;
        uint32_t first, second;
    } cases[] = {{gvcp, 0, 0xF0F00900, 0xF0F00904}, {native, 2, 0xF0F00900, 0xF0F00904}};
    for (const auto& c : cases) {
        GigECameraInfo* camera = c.camera;
        ASSERT_EQ(HAL_GigEWriteQuadlet(camera, c.first, 0xFFFF, 0xAAAA0001), 0);
        ASSERT_EQ(HAL_GigEWriteQuadlet(camera, c.second, 0xFFFF, 0xBBBB0002), 0);
        uint32_t value = 0;
        // The first answer comes after the time-out (200 ms), while the second command waits
        // for its own, which comes just after it and well within the time-out: each side keeps
        // about 100 ms for a busy machine. A machine that keeps either side longer (the first
        // read then takes its own late answer, or the second misses its own) has shown nothing
        // and tries again; the second read never gives the first one's value.
        bool shown = false;
        for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(400));
            network->Face(c.face).DelayNextAnswers(1, 300);
            const HALResult first = HAL_GigEReadQuadlet(camera, c.first, 0xFFFF, &value);
            if (first == 0) {
                EXPECT_EQ(value, 0xAAAA0001u);
                continue;
            }
            EXPECT_EQ(first, HalStatus::kTimeout);
            network->Face(c.face).DelayNextAnswers(1, 110);
            const HALResult second = HAL_GigEReadQuadlet(camera, c.second, 0xFFFF, &value);
            if (second == 0) {
                EXPECT_EQ(value, 0xBBBB0002u);
                shown = true;
            } else {
                EXPECT_EQ(second, HalStatus::kTimeout);
            }
        }
        ASSERT_TRUE(shown) << "the read after a late answer never got its own";
        // Duplicated answers are left behind too.
        network->Face(c.face).DuplicateNextAnswers(1);
        ASSERT_EQ(HAL_GigEReadQuadlet(camera, c.first, 0xFFFF, &value), 0);
        ASSERT_EQ(HAL_GigEReadQuadlet(camera, c.second, 0xFFFF, &value), 0);
        EXPECT_EQ(value, 0xBBBB0002u);
    }
}

// A native acknowledgement names only the address written, so a late one fits any later write
// there: it must be used up by its own write, not complete a later one whose request was lost.
// It comes just inside the native write's wait for late answers, so that a wait shorter by more
// than the margin hands it to the lost write. Slowness cannot fail the test: a late host thread
// only waits longer, and a try that proves nothing is made again (skipped with the reasons if
// every try is such): one whose acknowledgement the camera's thread sent too late, one whose
// first write, starved through its time-out, took the acknowledgement as its own, and one whose
// lost request was the GVCP camera's heartbeat read instead of the write's.
TEST_F(GigECameras, ALateNativeWriteAcknowledgementNeverCompletesALostWrite) {
    using Clock = std::chrono::steady_clock;
    constexpr uint32_t kLateMs = GigELimits::kLateAnswerWindowMs - 30;
    // An acknowledgement sent by then is queued at the host before the first write's wait ends
    // (which counts from the send, after `start`), with a few milliseconds to spare for the
    // loopback's delivery.
    constexpr auto kSentInTime = std::chrono::milliseconds(GigELimits::kLateAnswerWindowMs - 10);
    constexpr uint32_t kLost = 0xBBBB0002;
    constexpr int kTries = 3;
    struct Case {
        const char* kind;
        GigECameraInfo* camera;
        size_t face;
        uint32_t low;
        uint16_t high;
    } cases[] = {{"native-only camera", native, 2, 0xF0F00904, 0xFFFF},
                 {"GVCP camera, whose memory is written natively", gvcp, 0, 0x3000, 0xD001}};
    std::string unproven;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        kx2vcam::GigEFace& face = network->Face(c.face);
        CameraModel& model = network->Model(c.face);
        std::string tries;
        bool proven = false;
        for (int attempt = 0; attempt < kTries && !proven; ++attempt) {
            const uint32_t written = 0xAAAA0000u + uint32_t(attempt);
            const uint64_t lateBefore = face.LateAnswersSent();
            face.DelayNextAnswers(1, int(kLateMs));
            const auto start = Clock::now();
            const HALResult first = HAL_GigEWriteQuadlet(c.camera, c.low, c.high, written);
            model.DropNext(1);
            const HALResult second = HAL_GigEWriteQuadlet(c.camera, c.low, c.high, kLost);
            model.DropNext(0);
            // Both waits are over, so the acknowledgement is long due; a later one could reach
            // the next try.
            const auto bound = Clock::now() + std::chrono::seconds(5);
            while (face.LateAnswersSent() == lateBefore && Clock::now() < bound) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (face.LateAnswersSent() == lateBefore) {
                GTEST_SKIP() << c.kind << ": the camera sent no acknowledgement within 5 s";
            }
            const auto sentAfter = std::chrono::duration_cast<std::chrono::milliseconds>(
                face.LastLateAnswerSentAt() - start);
            const uint32_t held = model.PeekQuadlet(c.high, c.low);
            const char* why = sentAfter >= kSentInTime  ? "sent too late"
                              : first == HalStatus::kOk ? "taken by its own write"
                              : held == kLost           ? "another request lost"
                                                        : nullptr;
            if (why != nullptr) {
                tries += " " + std::to_string(sentAfter.count()) + " ms, " + why + ";";
                continue;
            }
            proven = true;
            EXPECT_EQ(first, HalStatus::kTimeout);
            EXPECT_EQ(second, HalStatus::kTimeout) << "sent " << sentAfter.count() << " ms late";
            EXPECT_EQ(held, written);
        }
        if (!proven) unproven += std::string(c.kind) + ":" + tries + " ";
    }
    if (!unproven.empty()) {
        GTEST_SKIP() << unproven << "the acknowledgement must leave within " << kSentInTime.count()
                     << " ms";
    }
}

// What a loaded machine does to a test: the camera's thread is held up past the answer window,
// the read times out, and the camera counts the answer as held up, so a test can tell such a
// time-out from a fault and read again.
TEST_F(GigECameras, AnAnswerHeldUpPastTheWindowTimesOutAndIsCounted) {
    kx2vcam::GigEFace& face = network->Face(2);
    const uint64_t before = face.AnswersHeldUp();
    face.HoldThreadNext(300);
    uint32_t value = 0;
    EXPECT_EQ(HAL_GigEReadQuadlet(native, 0xF0F00900, 0xFFFF, &value), HalStatus::kTimeout);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (face.AnswersHeldUp() == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(face.AnswersHeldUp(), before);
}

TEST_F(GigECameras, AnswersFromAnotherAddressAreIgnored) {
    for (auto [camera, face] : {std::pair<GigECameraInfo*, size_t>{gvcp, 0}, {native, 2}}) {
        uint32_t value = 0;
        network->Face(face).AnswerFromElsewhereNext(1);
        EXPECT_EQ(HAL_GigEReadQuadlet(camera, 0xF0F00904, 0xFFFF, &value), HalStatus::kTimeout);
        network->Face(face).AnswerFromElsewhereNext(1);
        EXPECT_EQ(HAL_GigEWriteQuadlet(camera, 0xF0F00904, 0xFFFF, 5), HalStatus::kTimeout);
        EXPECT_EQ(HAL_GigEReadQuadlet(camera, 0xF0F00904, 0xFFFF, &value), 0);
    }
}

TEST_F(GigECameras, ANativeReadChecksTheAnswersSize) {
    uint32_t block[4] = {};
    network->Face(2).ShortNativeAnswerNext(1);
    EXPECT_EQ(HAL_GigEReadBlock(native, 0x4000, 0xD001, block, 4), 3);
    EXPECT_EQ(HAL_GigEReadBlock(native, 0x4000, 0xD001, block, 4), 0);
}

TEST_F(GigECameras, GvcpAcknowledgementsAreJudged) {
    struct Case {
        const char* what;
        uint16_t status;
        uint16_t answerCode;  // 0: the right one
        bool write;
        HALResult expected;
    } cases[] = {
        {"invalid address on READREG", 0x8003, 0, false, 2},
        {"another status on READREG", 0x8001, 0, false, 3},
        {"any status on WRITEREG", 0x8003, 0, true, 3},
        {"wrong answer code", 0, 0x0083, false, 3},
    };
    for (const auto& c : cases) {
        if (c.status != 0) network->Face(0).GvcpStatusNext(1, c.status);
        if (c.answerCode != 0) network->Face(0).GvcpAnswerCodeNext(1, c.answerCode);
        uint32_t value = 0;
        HALResult result = c.write ? HAL_GigEWriteGVCPRegister(gvcp, 0x0A00, 0)
                                   : HAL_GigEReadGVCPRegister(gvcp, 0x0A00, &value);
        EXPECT_EQ(result, c.expected) << c.what;
    }
    // Lost on the wire, where the host's heartbeat reads are not counted: a fault of the
    // camera's own would be taken by a heartbeat that falls before the read.
    network->Face(0).LoseEveryNthAnswer(1);
    uint32_t value = 0;
    EXPECT_EQ(HAL_GigEReadGVCPRegister(gvcp, 0x0A00, &value), HalStatus::kTimeout);
    network->Face(0).LoseEveryNthAnswer(0);
    // A native-only camera never answers GVCP.
    EXPECT_EQ(HAL_GigEReadGVCPRegister(native, 0x0A00, &value), HalStatus::kTimeout);
}

TEST_F(GigECameras, GvcpRegisterWriteReachesTheBootstrapRegister) {
    ASSERT_EQ(HAL_GigEWriteGVCPRegister(gvcp, 0x0A00, 2), 0);
    EXPECT_EQ(GvcpModel().PeekQuadlet(0xFFFF, 0x0A00), 2u);
    ASSERT_EQ(HAL_GigEWriteGVCPRegister(gvcp, 0x0A00, 0), 0);
}

TEST_F(GigECameras, RequestIdWrapsToOne) {
    {
        std::lock_guard<std::mutex> hold(HAL_GigEControlMutex());
        gvcp->gvcpRequestId = 65535;
    }
    uint32_t value = 0;
    ASSERT_EQ(HAL_GigEReadGVCPRegister(gvcp, 0x0A00, &value), 0);
    ASSERT_EQ(HAL_GigEReadGVCPRegister(gvcp, 0x0A00, &value), 0);
    std::lock_guard<std::mutex> hold(HAL_GigEControlMutex());
    // 65535, then (after the wrap to 0) 1, or later ids if the heartbeat came in between.
    EXPECT_GE(gvcp->gvcpRequestId, 2);
    EXPECT_LT(gvcp->gvcpRequestId, 10);
}

TEST_F(GigECameras, GvcpBlockReadIn128RegisterCommands) {
    std::vector<uint32_t> values(300);
    for (uint32_t i = 0; i < 300; ++i) GvcpModel().PokeQuadlet(0xFFFF, 0x0200 + 4 * i, i * 3);
    ASSERT_EQ(HAL_GigEReadGVCPRegisterBlock(gvcp, 0x0200, values.data(), 300), 0);
    for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(values[i], i * 3);
}

// ---- Configuration ROM ------------------------------------------------------------------------

TEST_F(GigECameras, ConfigurationRomIsWalked) {
    GigEInterface interface(gvcp);
    uint32_t offset = 0, leafHeader = 0, serial = 0, vendorLength = 0, modelLength = 0;
    ASSERT_EQ(interface.GetConfigInfo(&offset, &leafHeader, &serial, nullptr, nullptr,
                                      &vendorLength, &modelLength),
              0);
    EXPECT_EQ(vendorLength, 4u * 2 + 1);  // "Norvalis" in two quadlets
    EXPECT_EQ(modelLength, 4u * 4 + 1);   // "KX Test Camera" in four
    char vendor[64], model[64];
    uint32_t small = 5;
    EXPECT_EQ(
        interface.GetConfigInfo(&offset, &leafHeader, &serial, vendor, model, &small, &modelLength),
        3);
    EXPECT_EQ(small, 9u);
    vendorLength = sizeof(vendor);
    modelLength = sizeof(model);
    ASSERT_EQ(interface.GetConfigInfo(&offset, &leafHeader, &serial, vendor, model, &vendorLength,
                                      &modelLength),
              0);
    EXPECT_EQ(offset, 0xF00000u);
    EXPECT_EQ(serial, 0x00C0FFEEu);
    EXPECT_EQ(leafHeader >> 16, 4u);
    EXPECT_STREQ(vendor, "Norvalis");
    EXPECT_EQ(vendorLength, 8u);
    EXPECT_STREQ(model, "KX Test Camera");
    EXPECT_EQ(modelLength, 14u);
    EXPECT_EQ(interface.GetConfigInfo(nullptr, &leafHeader, &serial, vendor, model, &vendorLength,
                                      &modelLength),
              2);
    // The shared list keeps the record: the interface is not closed.
}

TEST(GigEConfigRom, UnitDirectoryFromAnyRootEntryAndEmptyLeaves) {
    VirtualNetwork network;
    gigetest::RomLayout third;
    third.unitEntryIndex = 3;
    network.AddCamera(true, third);
    gigetest::RomLayout empty;
    empty.emptyModelLeaf = true;
    network.AddCamera(true, empty);
    network.Configure();
    CameraList list;
    ASSERT_EQ(list.Discover(), 2u);
    uint32_t offset = 0, header = 0, serial = 0, vendorLength = 0, modelLength = 0;
    EXPECT_EQ(HAL_GigEGetConfigInfo(list.At("127.0.0.2"), &offset, &header, &serial, nullptr,
                                    nullptr, &vendorLength, &modelLength),
              0);
    EXPECT_EQ(offset, 0xF00000u);
    EXPECT_EQ(HAL_GigEGetConfigInfo(list.At("127.0.0.3"), &offset, &header, &serial, nullptr,
                                    nullptr, &vendorLength, &modelLength),
              3);
    network.Model(0).PokeQuadlet(0xFFFF, 0xF0000414 + 12, 0x0C000000);  // no unit directory
    EXPECT_EQ(HAL_GigEGetConfigInfo(list.At("127.0.0.2"), &offset, &header, &serial, nullptr,
                                    nullptr, &vendorLength, &modelLength),
              3);
    network.Model(0).FailAddress(0xFFFF, 0xF0000410);
    EXPECT_EQ(HAL_GigEGetConfigInfo(list.At("127.0.0.2"), &offset, &header, &serial, nullptr,
                                    nullptr, &vendorLength, &modelLength),
              2);
}

// ---- Heartbeat ----------------------------------------------------------------------------------

// The layer's trace calls are silent: the log writer takes any text, null included.
TEST(GigELog, WriterAnswers0AndWritesNothing) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(HAL_GigELogWrite("discovery on %s\n"), 0);
    EXPECT_EQ(HAL_GigELogWrite(""), 0);
    EXPECT_EQ(HAL_GigELogWrite(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(GigEHeartbeat, RunsAtHalfTheTimeOutAndStopsPromptly) {
    VirtualNetwork network;
    CameraModel& fast = network.AddCamera(true);
    CameraModel& zero = network.AddCamera(true);
    fast.PokeQuadlet(0xFFFF, kGvcpHeartbeatTimeout, 200);
    zero.PokeQuadlet(0xFFFF, kGvcpHeartbeatTimeout, 0);  // must not spin
    network.Configure();
    CameraList list;
    ASSERT_EQ(list.Discover(), 2u);
    fast.ClearAccessLog();
    zero.ClearAccessLog();
    // The times the fast camera's reads are seen at (polled), until ten of them came; the median
    // pause stands for the pace, so a read held up by a busy machine does not count.
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::vector<Clock::time_point> seen;
    while ((seen.size() < 10 || CountAccesses(zero, kGvcpHeartbeatTimeout) == 0) &&
           Clock::now() - start < std::chrono::seconds(20)) {
        const uint32_t reads = CountAccesses(fast, kGvcpHeartbeatTimeout);
        while (seen.size() < reads) seen.push_back(Clock::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(seen.size(), 10u);
    std::vector<Clock::duration> pauses;
    for (size_t i = 1; i < seen.size(); ++i) pauses.push_back(seen[i] - seen[i - 1]);
    std::sort(pauses.begin(), pauses.end());
    const auto median = pauses[pauses.size() / 2];
    EXPECT_GE(median, std::chrono::milliseconds(80));  // every 100 ms, not the whole time-out
    EXPECT_LE(median, std::chrono::milliseconds(160));
    const auto waitedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(CountAccesses(zero, kGvcpHeartbeatTimeout), 1u);
    EXPECT_LE(CountAccesses(zero, kGvcpHeartbeatTimeout), uint32_t(waitedMs / 500 + 2));

    fast.PokeQuadlet(0xFFFF, kGvcpHeartbeatTimeout, 60000);  // a long sleep must still end at once
    const uint32_t before = CountAccesses(fast, kGvcpHeartbeatTimeout);
    while (CountAccesses(fast, kGvcpHeartbeatTimeout) == before &&
           Clock::now() - start < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // into the 30 s pause
    const auto freeing = Clock::now();
    list.FreeAll();
    EXPECT_LT(Clock::now() - freeing, std::chrono::seconds(10));  // far below the 30 s pause
}

// ---- GigEInterface and IOBase -------------------------------------------------------------------

TEST_F(GigECameras, InterfaceSlotsWithoutAGigEMeaning) {
    GigEInterface interface(native);
    uint32_t a = 0, b = 0, c = 0;
    bool flag = false;
    PhyInfo phy;
    HALSpeed speed = HALSpeed::S100;
    EXPECT_EQ(interface.GetTopologyMap(&a, &b, &c, nullptr), 20);
    EXPECT_EQ(interface.GetNodeInfo(&a, &b, &c), 20);
    EXPECT_EQ(interface.SetBandwidthAllocation(true), 20);
    EXPECT_EQ(interface.GetBandwidthAllocation(&flag), 20);
    EXPECT_EQ(interface.SetSpeed(HALSpeed::S400), 20);
    EXPECT_EQ(interface.ReadPhyRegister(0, 0, 1, &a), 5);
    EXPECT_EQ(interface.WritePhyRegister(0, 0, 1, 0), 5);
    EXPECT_EQ(interface.FireBusReset(), 5);
    EXPECT_EQ(interface.GetPhyInfo(&phy), 5);
    EXPECT_EQ(interface.FreeHandle(), 5);
    EXPECT_EQ(interface.GetFastestSpeed(&speed), 0);
    EXPECT_EQ(static_cast<uint32_t>(speed), 4u);
    EXPECT_FALSE(interface.RequiresBufferSplit());
    // A broadcast write is an ordinary write.
    EXPECT_EQ(interface.WriteQuadlet(0xF0F00910, 0xFFFF, 0x77, true), 0);
    EXPECT_EQ(NativeModel().PeekQuadlet(0xFFFF, 0xF0F00910), 0x77u);
}

TEST(GigEInterfaceClose, AfterCloseEveryRecordOperationAnswers2) {
    VirtualNetwork network;
    network.AddCamera(true);
    network.Configure();
    CameraList list;
    ASSERT_EQ(list.Discover(), 1u);
    GigEInterface interface(list.records[0]);
    list.count = 0;  // the interface owns the record now
    ASSERT_EQ(interface.GetInterfaceType(), InterfaceType::GigE);
    EXPECT_EQ(interface.Close(), 0);
    uint32_t value = 0;
    EXPECT_EQ(interface.ReadQuadlet(0xF0F00000, 0xFFFF, &value), 2);
    EXPECT_EQ(interface.WriteQuadlet(0xF0F00000, 0xFFFF, 1, false), 2);
    EXPECT_EQ(interface.ReadBlock(0, 0xD001, &value, 1), 2);
    EXPECT_EQ(interface.WriteBlock(0, 0xD001, &value, 1), 2);
    EXPECT_EQ(interface.ReadGVCPRegister(0x0A00, &value), 2);
    EXPECT_EQ(interface.WriteGVCPRegister(0x0A00, 0), 2);
    EXPECT_EQ(interface.ReadGVCPRegisterBlock(0x0A00, &value, 1), 2);
    EXPECT_EQ(interface.GetInterfaceType(), InterfaceType::Unknown);
    EXPECT_EQ(interface.Close(), 0);
}

TEST_F(GigECameras, IOBaseGvcpOperationsThroughTheInterface) {
    // The shared list keeps ownership of the records: these interfaces are never closed.
    auto gvcpInterface = std::make_shared<GigEInterface>(list->At("127.0.0.3"));
    auto nativeInterface = std::make_shared<GigEInterface>(native);
    IOBase io;
    io.AttachInterface(gvcpInterface, 0xF0F00000, 0xF0000000);
    network->Model(1).DropNext(1);  // the first write times out and is sent once more
    EXPECT_EQ(io.WriteGVCPRegister(0x0A00, 2).GetType(), ErrorType::Ok);
    EXPECT_EQ(network->Model(1).PeekQuadlet(0xFFFF, 0x0A00), 2u);
    uint32_t value = 0;
    EXPECT_EQ(io.ReadGVCPRegister(0x0A00, &value).GetType(), ErrorType::Ok);
    EXPECT_EQ(value, 2u);
    uint32_t block[3] = {};
    EXPECT_EQ(io.ReadGVCPRegisterBlock(0x0A00, block, 1).GetType(), ErrorType::Ok);
    network->Face(1).GvcpStatusNext(1, 0x8003);
    Error failed = io.ReadGVCPRegister(0x0B00, &value);
    EXPECT_EQ(failed.GetType(), ErrorType::LowLevelFailure);
    EXPECT_STREQ(failed.GetDescription(),
                 "Low level failure reading GVCP register 0xb00. Error: 0x2.");

    io.AttachInterface(nativeInterface, 0xF0F00000, 0xF0000000);
    Error refused = io.ReadGVCPRegister(0x0A00, &value);
    EXPECT_EQ(refused.GetType(), ErrorType::InvalidParameter);
    EXPECT_STREQ(refused.GetDescription(), "This function is only valid for GigE cameras.");
    io.DetachInterface();
}

TEST_F(GigECameras, ParallelTransactionsOnTwoCamerasKeepTheirAnswers) {
    GigECameraInfo* other = list->At("127.0.0.3");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(HAL_GigEWriteQuadlet(native, 0xF0F00920, 0xFFFF, 0x11111111), 0);
    ASSERT_EQ(HAL_GigEWriteQuadlet(other, 0xF0F00920, 0xFFFF, 0x22222222), 0);
    auto reader = [](GigECameraInfo* camera, uint32_t expected, int* wrong) {
        for (int i = 0; i < 200; ++i) {
            uint32_t value = 0;
            if (HAL_GigEReadQuadlet(camera, 0xF0F00920, 0xFFFF, &value) != 0 || value != expected) {
                ++*wrong;
            }
        }
    };
    int wrongA = 0, wrongB = 0;
    std::thread a(reader, native, 0x11111111u, &wrongA);
    std::thread b(reader, other, 0x22222222u, &wrongB);
    a.join();
    b.join();
    EXPECT_EQ(wrongA, 0);
    EXPECT_EQ(wrongB, 0);
}

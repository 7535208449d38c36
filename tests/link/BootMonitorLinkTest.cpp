// The boot-monitor link's library path against an in-process virtual camera: block size from
// the bus options, partial quadlets, reconnection and retry, selector checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/link/BootMonitorLink.h"
#include "tests/link/VcamLinkBackend.h"
#include "vcam/CameraModel.h"

namespace kx2test {
namespace {

using namespace kx2link;

// Serial of the virtual camera; the digit selector "815" picks it out.
constexpr uint32_t kSerial = 815;
// Camera memory address used for the byte-level reads and writes.
constexpr uint32_t kRam = 0x10000;

class BootMonitorLinkTest : public ::testing::Test {
  protected:
    // The pauses drop to 1 ms so reconnects and retries do not slow the tests; maxBlockSize is
    // global state that opening changes, so each test starts from the initial value.
    void SetUp() override {
        linkTimings().reconnectPauseMs = 1;
        linkTimings().closeRetryPauseMs = 1;
        maxBlockSize = kInitialMaxBlockSize;
        camera_.SetSerialNumber(kSerial);
        // A max_rec of 9 is the default, so the link opens with a block size of 128.
        SetMaxRec(9);
        backend_ = std::make_shared<VcamLinkBackend>();
        backend_->AddCamera(&camera_);
        vlk_set_backend(backend_);
    }
    void TearDown() override {
        // The link is closed before the backend is removed, so its context is released through the
        // backend that made it.
        vlk_close();
        vlk_set_backend(nullptr);
        maxBlockSize = kInitialMaxBlockSize;
    }
    void SetMaxRec(uint32_t maxRec) {
        // max_rec sits at bit 12 of the bus options register, so 9 writes 0x9000.
        camera_.PokeQuadlet(kx2vcam::CameraModel::kRegisterSpace, kBusOptionsRegister,
                            maxRec << 12);
    }

    kx2vcam::CameraModel camera_;
    std::shared_ptr<VcamLinkBackend> backend_;
};

TEST_F(BootMonitorLinkTest, BlockSizeFollowsTheBusOptions) {
    struct Case {
        uint32_t maxRec;
        bool opens;
        uint32_t block;
    };
    // max_rec 0 must fail to open and leave the block size at 128, while 3 and 9 open with 16 and
    // 128.
    for (const Case& c : {Case{0, false, 128}, Case{3, true, 16}, Case{9, true, 128}}) {
        maxBlockSize = kInitialMaxBlockSize;
        SetMaxRec(c.maxRec);
        LinkContext* link = vlk_init(0, nullptr);
        EXPECT_EQ(link != nullptr, c.opens) << c.maxRec;
        EXPECT_EQ(maxBlockSize, c.block) << c.maxRec;
        vlk_close();
        // Closing releases the context even after a failed open.
        EXPECT_EQ(backend_->liveContexts(), 0);
    }
}

TEST_F(BootMonitorLinkTest, PartialQuadletsAreReadModifiedAndWritten) {
    LinkContext* link = vlk_init(0, nullptr);
    ASSERT_NE(link, nullptr);
    const uint8_t fill[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    ASSERT_TRUE(vlk_write_mem(link, kRam, fill, 16));
    const uint8_t three[3] = {0xA1, 0xA2, 0xA3};
    // Three bytes at offset 1 change bytes 1 to 3 of the first quadlet and must keep byte 0.
    ASSERT_TRUE(vlk_write_mem(link, kRam + 1, three, 3));
    const uint8_t six[6] = {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6};
    // Six bytes at offset 6 end the second quadlet and fill the whole third one, keeping bytes 4
    // and 5.
    ASSERT_TRUE(vlk_write_mem(link, kRam + 6, six, 6));
    uint8_t back[16];
    ASSERT_TRUE(vlk_read_mem(link, kRam, back, 16));
    const uint8_t expected[16] = {0,    0xA1, 0xA2, 0xA3, 4,  5,  0xB1, 0xB2,
                                  0xB3, 0xB4, 0xB5, 0xB6, 12, 13, 14,   15};
    EXPECT_EQ(std::memcmp(back, expected, 16), 0);
    uint8_t odd[5];
    ASSERT_TRUE(vlk_read_mem(link, kRam + 3, odd, 5));
    EXPECT_EQ(std::memcmp(odd, expected + 3, 5), 0);
    // Both calls touch the quadlet at address 0 and are refused, the read even though it is
    // unaligned.
    EXPECT_FALSE(vlk_write_mem(link, 0, three, 3));
    EXPECT_FALSE(vlk_read_mem(link, 2, back, 1));  // its quadlet lies at address 0
}

TEST_F(BootMonitorLinkTest, FailedTransferReconnectsAndRetriesOnce) {
    LinkContext* link = vlk_init(0, nullptr);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->serialNumber, kSerial);  // asked from the camera information
    const int created = backend_->createdContexts;
    camera_.FailNext(1);
    uint32_t value = 0;
    // One failure makes the link rebuild its context once and return the quadlet's 4 bytes.
    EXPECT_EQ(vlk_read_quad(link, kBusOptionsRegister, &value), 4);
    EXPECT_EQ(backend_->createdContexts, created + 1);
    // The old context is released, so only the new one stays live.
    EXPECT_EQ(backend_->liveContexts(), 1);
    camera_.FailNext(2);  // the retry fails too: no further attempt
    EXPECT_EQ(vlk_read_quad(link, kBusOptionsRegister, &value), -1);
}

// A transfer that failed on the wire is sent once more on the same context; only when that
// fails too is the context rebuilt for the one retry after it.
TEST_F(BootMonitorLinkTest, WireFailureIsRetriedOnTheSameContextBeforeReconnecting) {
    backend_->wireFailures = true;
    LinkContext* link = vlk_init(0, nullptr);
    ASSERT_NE(link, nullptr);
    struct Case {
        int failures;
        bool ok;
        int rebuilds;
        uint64_t transfers;  // of each access
    };
    // One failure succeeds on the second transfer without a rebuild; two force one rebuild and a
    // third transfer; three fail after that same rebuild, with no further transfer.
    for (const Case& c : {Case{1, true, 0, 2}, Case{2, true, 1, 3}, Case{3, false, 1, 3}}) {
        for (bool write : {false, true}) {
            const int created = backend_->createdContexts;
            const uint64_t transfers = backend_->transfers;
            camera_.FailNext(c.failures);
            uint32_t value = 0x5A5A0000;
            bool ok = write ? vlk_write_mem_quad(link, kRam, value)
                            : vlk_read_quad(link, kBusOptionsRegister, &value) == 4;
            EXPECT_EQ(ok, c.ok) << c.failures << write;
            EXPECT_EQ(backend_->createdContexts - created, c.rebuilds) << c.failures << write;
            EXPECT_EQ(backend_->transfers - transfers, c.transfers) << c.failures << write;
            // After any rebuild the old context is gone and exactly one remains.
            EXPECT_EQ(backend_->liveContexts(), 1);
        }
    }
}

TEST_F(BootMonitorLinkTest, NoSerialNumberMeansNoReconnection) {
    // With the camera information failing, the link opens with serial 0 and has nothing to
    // reconnect by, so a failed read returns -1 and makes no new context.
    backend_->failSerialInfo = true;
    LinkContext* link = vlk_init(0, nullptr);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->serialNumber, 0u);
    const int created = backend_->createdContexts;
    camera_.FailNext(1);
    uint32_t value = 0;
    EXPECT_EQ(vlk_read_quad(link, kBusOptionsRegister, &value), -1);
    EXPECT_EQ(backend_->createdContexts, created);
}

TEST_F(BootMonitorLinkTest, SelectorMustBeDigits) {
    EXPECT_EQ(vlk_init(0, "81x5"), nullptr);
    // Closing after a refused selector must still leave no live context.
    vlk_close();
    EXPECT_EQ(backend_->liveContexts(), 0);
    LinkContext* link = vlk_init(0, "815");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->serialNumber, kSerial);
    vlk_close();
    // The selector is well formed, but no camera has serial 816.
    EXPECT_EQ(vlk_init(0, "816"), nullptr);  // no such camera
}

TEST_F(BootMonitorLinkTest, FailedBlockFallsBackToOneQuadlet) {
    LinkContext* link = vlk_init(0, nullptr);
    ASSERT_NE(link, nullptr);
    uint8_t data[64];
    for (int i = 0; i < 64; ++i) data[i] = uint8_t(i);
    // The block and its retry fail; the quadlet fallback then succeeds and the rest goes on.
    camera_.FailNext(2);
    // The 64-byte write still succeeds, and reading it back shows every byte arrived.
    ASSERT_TRUE(vlk_write_mem(link, kRam, data, 64));
    uint8_t back[64];
    ASSERT_TRUE(vlk_read_mem(link, kRam, back, 64));
    EXPECT_EQ(std::memcmp(back, data, 64), 0);
}

// The serial path stands behind a port opener; here one that records the names it is asked for.
class RecordingPort : public SerialLinkPort {
  public:
    // Reports the quadlet as 0 and 4 bytes transferred; the chunked methods report their full
    // length.
    int ReadQuad(uint32_t, uint32_t* value) override {
        *value = 0;
        return 4;
    }
    int WriteQuad(uint32_t, uint32_t, uint32_t jumpRegister) override {
        // Static so the test can read it after the link owns and destroys the port.
        lastJumpRegister = jumpRegister;
        return 4;
    }
    int ReadChunked(uint16_t, uint32_t, uint8_t*, uint32_t length) override { return int(length); }
    int WriteChunked(uint16_t, uint32_t, const uint8_t*, uint32_t length, uint32_t) override {
        return int(length);
    }
    static uint32_t lastJumpRegister;
};
uint32_t RecordingPort::lastJumpRegister = 0;

TEST_F(BootMonitorLinkTest, ComSelectorOpensTheSerialPath) {
    std::vector<std::string> names;
    // Records every name the link asks for; COM7 yields no port.
    vlk_set_serial_opener([&names](const std::string& name) -> std::unique_ptr<SerialLinkPort> {
        names.push_back(name);
        if (name == "COM7") return nullptr;  // not a port
        return std::make_unique<RecordingPort>();
    });
    LinkContext* link = vlk_init(63, "COM");
    ASSERT_NE(link, nullptr);
    // The serial path uses no backend context; the test later confirms the backend made none.
    EXPECT_FALSE(link->hasContext);
    // The write's address equals jumpRegister, and the port sees that value as its jump register
    // argument.
    link->jumpRegister = 0xFFFF0060;
    EXPECT_EQ(vlk_write_quad(link, 0xFFFF0060, 0), 4);
    EXPECT_EQ(RecordingPort::lastJumpRegister, 0xFFFF0060u);
    vlk_close();
    EXPECT_NE(vlk_init(64, "-RCOM"), nullptr);
    vlk_close();
    // The opener refuses COM7, so the open fails.
    EXPECT_EQ(vlk_init(7, "COM"), nullptr);
    vlk_close();
    // The three names show the form built for each port number and selector.
    EXPECT_EQ(names, (std::vector<std::string>{"\\\\.\\COM63", "COM0", "COM7"}));
    EXPECT_EQ(backend_->createdContexts, 0);
    // Restores the opener for the tests that follow.
    vlk_set_serial_opener(nullptr);
}

}  // namespace
}  // namespace kx2test

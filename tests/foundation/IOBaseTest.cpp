// Register access base against a mock interface: connection check, addresses, texts, counters,
// speed mapping and the GVCP type tests.
#include "library/foundation/IOBase.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/foundation/MockHardwareInterface.h"

using namespace Korvex2;
using testing::_;
using testing::DoAll;
using testing::NiceMock;
using testing::Return;
using testing::SetArgPointee;

namespace {
// The register offsets below are added to these bases: register 0x614 becomes 0xF0F00614, and CSR
// 0x410 becomes 0xF0000410.
constexpr uint32_t kRegisterBase = 0xF0F00000;
constexpr uint32_t kCsrBase = 0xF0000000;

class IOBaseTest : public testing::Test {
protected:
    void SetUp() override { io.AttachInterface(mock, kRegisterBase, kCsrBase); }
    // NiceMock lets calls the test sets no expectation for pass silently.
    std::shared_ptr<NiceMock<MockHardwareInterface>> mock =
        std::make_shared<NiceMock<MockHardwareInterface>>();
    IOBase io;
};
}  // namespace

// Detached, every checked access returns NotConnected with the same text and a NotConnected cause.
// The value passed in keeps its 7.
TEST(IOBaseDetached, EveryCheckedAccessFailsAsNotConnected) {
    IOBase io;
    uint32_t value = 7, block[2];
    char name[8];
    uint32_t n = 8;
    for (Error e : {io.ReadRegister(0, &value), io.WriteRegister(0, 1), io.ReadCsrRegister(0, &value),
                    io.WriteCsrRegister(0, 1), io.ReadRegisterBlock(0xFFFF, 0, block, 2),
                    io.WriteRegisterBlock(0xFFFF, 0, block, 2),
                    io.GetConfigInfo(&value, &value, &value, name, name, &n, &n)}) {
        EXPECT_EQ(e.GetType(), ErrorType::NotConnected);
        EXPECT_STREQ(e.GetDescription(), "Camera object is not connected to a camera.");
        EXPECT_EQ(e.GetCause().GetType(), ErrorType::NotConnected);
    }
    EXPECT_EQ(value, 7u);
}

TEST(IOBaseDetached, UnsetBaseFailsAsInvalidValue) {
    IOBase io;
    auto mock = std::make_shared<NiceMock<MockHardwareInterface>>();
    // kUnsetBase as the register base makes register reads fail as invalid parameters. After
    // detaching, the connection check reports NotConnected again.
    io.AttachInterface(mock, IOBase::kUnsetBase, kCsrBase);
    uint32_t value;
    Error e = io.ReadRegister(0, &value);
    EXPECT_EQ(e.GetType(), ErrorType::InvalidParameter);
    EXPECT_STREQ(e.GetDescription(), "Invalid value parameter.");
    io.DetachInterface();
    EXPECT_EQ(io.CheckConnection().GetType(), ErrorType::NotConnected);
}

TEST_F(IOBaseTest, QuadletAccessAddsTheRightBase) {
    EXPECT_CALL(*mock, ReadQuadlet(0xF0F00614, 0xFFFF, _))
        .WillOnce(DoAll(SetArgPointee<2>(0x80000000u), Return(0)));
    EXPECT_CALL(*mock, ReadQuadlet(0xF0000410, 0xFFFF, _))
        .WillOnce(DoAll(SetArgPointee<2>(1234u), Return(0)));
    // Quadlet accesses use node 0xFFFF. A register write forwards its final flag (true here),
    // while a CSR write reaches the interface with false.
    EXPECT_CALL(*mock, WriteQuadlet(0xF0F00614, 0xFFFF, 0x80000000u, true)).WillOnce(Return(0));
    EXPECT_CALL(*mock, WriteQuadlet(0xF0000400, 0xFFFF, 5u, false)).WillOnce(Return(0));
    uint32_t value = 0;
    EXPECT_EQ(io.ReadRegister(0x614, &value).GetType(), ErrorType::Ok);
    EXPECT_EQ(value, 0x80000000u);
    EXPECT_EQ(io.ReadCsrRegister(0x410, &value).GetType(), ErrorType::Ok);
    EXPECT_EQ(value, 1234u);
    EXPECT_EQ(io.WriteRegister(0x614, 0x80000000u, true).GetType(), ErrorType::Ok);
    EXPECT_EQ(io.WriteCsrRegister(0x400, 5).GetType(), ErrorType::Ok);
}

TEST_F(IOBaseTest, FailuresNameTheOffsetAndCountOnlyHardwareFailures) {
    // kTimeout appears as 0xb in the message text.
    EXPECT_CALL(*mock, ReadQuadlet(_, _, _)).WillRepeatedly(Return(HalStatus::kTimeout));
    EXPECT_CALL(*mock, WriteQuadlet(_, _, _, _)).WillRepeatedly(Return(0x1f));
    EXPECT_CALL(*mock, ReadBlock(_, _, _, _)).WillRepeatedly(Return(3));
    EXPECT_CALL(*mock, WriteBlock(_, _, _, _)).WillRepeatedly(Return(4));
    uint32_t value = 99, block[4] = {};
    Error e = io.ReadRegister(0x614, &value);
    EXPECT_EQ(e.GetType(), ErrorType::LowLevelFailure);
    EXPECT_STREQ(e.GetDescription(), "Low level failure reading register 0x614. Error: 0xb.");
    // A failed read leaves the caller's value as it was.
    EXPECT_EQ(value, 99u);
    EXPECT_STREQ(io.WriteRegister(0x618, 0xDEAD).GetDescription(),
                 "Low level failure writing register 0x618 with value 0xdead. Error: 0x1f.");
    EXPECT_STREQ(io.ReadRegisterBlock(0xD001, 0, block, 4).GetDescription(),
                 "Block register read failed. Error: 0x3.");
    EXPECT_STREQ(io.WriteRegisterBlock(0xD001, 0, block, 4).GetDescription(),
                 "Block register write failed. Error: 0x4.");
    // A null value pointer is refused before the hardware and counts nothing.
    EXPECT_STREQ(io.ReadRegister(0, nullptr).GetDescription(), "Invalid value parameter.");
    // Two read failures (the quadlet and the block read) and two write failures. The refused
    // null-pointer read adds nothing.
    EXPECT_EQ(io.GetReadFailures(), 2u);
    EXPECT_EQ(io.GetWriteFailures(), 2u);
}

// IOBase takes the node id before the address, while the interface receives the address before the
// node id. A block address is passed through without a base, so 0x1000 stays 0x1000.
TEST_F(IOBaseTest, BlockAccessPassesHighPartFirstToItAndLowFirstToTheInterface) {
    uint32_t block[3] = {1, 2, 3};
    EXPECT_CALL(*mock, WriteBlock(0x00001000, 0xD001, block, 3)).WillOnce(Return(0));
    EXPECT_CALL(*mock, ReadBlock(0xF0000400, 0xFFFF, block, 3)).WillOnce(Return(0));
    EXPECT_EQ(io.WriteRegisterBlock(0xD001, 0x1000, block, 3).GetType(), ErrorType::Ok);
    EXPECT_EQ(io.ReadRegisterBlock(0xFFFF, 0xF0000400, block, 3).GetType(), ErrorType::Ok);
}

TEST_F(IOBaseTest, BlockAccessRefusesNullBuffersAndOverflowingLengths) {
    EXPECT_CALL(*mock, ReadBlock(_, _, _, _)).Times(0);
    EXPECT_CALL(*mock, WriteBlock(_, _, _, _)).Times(0);
    uint32_t block[1];
    EXPECT_EQ(io.ReadRegisterBlock(0xFFFF, 0, nullptr, 1).GetType(), ErrorType::InvalidParameter);
    // 0x40000000 quadlets is 0x100000000 bytes, one past what 32 bits hold. The call is refused
    // before the interface and counts no failure.
    EXPECT_EQ(io.WriteRegisterBlock(0xFFFF, 0, block, 0x40000000).GetType(),
              ErrorType::InvalidParameter);
    EXPECT_EQ(io.GetReadFailures() + io.GetWriteFailures(), 0u);
}

TEST_F(IOBaseTest, ConfigInfoRefusesNullArgumentsWithoutAskingTheInterface) {
    EXPECT_CALL(*mock, GetConfigInfo(_, _, _, _, _, _, _)).Times(0);
    uint32_t a, b, c, n = 8;
    char name[8];
    // A null vendor-name buffer is refused without calling the interface.
    Error e = io.GetConfigInfo(&a, &b, &c, nullptr, name, &n, &n);
    EXPECT_EQ(e.GetType(), ErrorType::InvalidParameter);
    EXPECT_STREQ(e.GetDescription(), "Invalid parameter.");
}

TEST_F(IOBaseTest, ConfigInfoFailureCarriesTheCode) {
    // kBufferTooSmall appears as 0x17 in the text. A configuration failure does not add to the
    // read-failure count.
    EXPECT_CALL(*mock, GetConfigInfo(_, _, _, _, _, _, _)).WillOnce(Return(HalStatus::kBufferTooSmall));
    uint32_t a, b, c, n = 8;
    char name[8];
    EXPECT_STREQ(io.GetConfigInfo(&a, &b, &c, name, name, &n, &n).GetDescription(),
                 "Low level failure getting configuration information. Error: 0x17.");
    EXPECT_EQ(io.GetReadFailures(), 0u);
}

TEST_F(IOBaseTest, AsyncSpeedMapsThroughTheTable) {
    struct Case {
        BusSpeed speed;
        bool accepted;
        HALSpeed hal;
    } cases[] = {
        {BusSpeed::S100, true, HALSpeed::S100},   {BusSpeed::S400, true, HALSpeed::S400},
        {BusSpeed::S480, true, HALSpeed::Usb},    {BusSpeed::S800, true, HALSpeed::S800},
        {BusSpeed::S3200, true, HALSpeed::S3200}, {BusSpeed(7), false, {}},
        {BusSpeed(10), false, {}},                {BusSpeed::Unspecified, false, {}},
        {BusSpeed::Unknown, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.speed));
        if (c.accepted) EXPECT_CALL(*mock, SetSpeed(c.hal)).WillOnce(Return(0));
        Error e = io.SetAsyncBusSpeed(c.speed);
        if (c.accepted) {
            EXPECT_EQ(e.GetType(), ErrorType::Ok);
        } else {
            EXPECT_STREQ(e.GetDescription(), "The 1394 speed is invalid.");
        }
        // Clearing expectations after each case checks that case's single SetSpeed call and keeps
        // it out of the next case.
        testing::Mock::VerifyAndClearExpectations(mock.get());
    }
}

TEST_F(IOBaseTest, AsyncSpeedFastestAndHardwareRefusals) {
    // The first Fastest request reads S800 and sets it. The second gets status 5 from
    // GetFastestSpeed and fails before SetSpeed.
    EXPECT_CALL(*mock, GetFastestSpeed(_))
        .WillOnce(DoAll(SetArgPointee<0>(HALSpeed::S800), Return(0)))
        .WillOnce(Return(5));
    EXPECT_CALL(*mock, SetSpeed(HALSpeed::S800)).WillOnce(Return(0));
    EXPECT_EQ(io.SetAsyncBusSpeed(BusSpeed::Fastest).GetType(), ErrorType::Ok);
    EXPECT_STREQ(io.SetAsyncBusSpeed(BusSpeed::Fastest).GetDescription(),
                 "Failed to read fastest Bus Speed.");
    // A SetSpeed failure (20) gives a message of its own.
    EXPECT_CALL(*mock, SetSpeed(_)).WillOnce(Return(20));
    EXPECT_STREQ(io.SetAsyncBusSpeed(BusSpeed::S200).GetDescription(),
                 "There was an error writing speed to the HAL.");
}

TEST(IOBaseDetached, AsyncSpeedWithoutInterface) {
    IOBase io;
    // Without an interface a fixed speed still returns Ok. Only Fastest, which must ask the
    // hardware, fails.
    EXPECT_EQ(io.SetAsyncBusSpeed(BusSpeed::S400).GetType(), ErrorType::Ok);
    EXPECT_STREQ(io.SetAsyncBusSpeed(BusSpeed::Fastest).GetDescription(),
                 "No Hardware Interface present.");
}

TEST_F(IOBaseTest, GvcpAccessIsOnlyForGvcpCameras) {
    // A Usb answer is refused as not GigE. A GigE answer from a mock without GvcpRegisterAccess
    // fails as undeterminable.
    EXPECT_CALL(*mock, GetInterfaceType()).WillOnce(Return(InterfaceType::Usb))
        .WillOnce(Return(InterfaceType::GigE));
    uint32_t value;
    EXPECT_STREQ(io.ReadGVCPRegister(0, &value).GetDescription(),
                 "This function is only valid for GigE cameras.");
    // Claims GigE but is no GVCP-capable interface.
    EXPECT_STREQ(io.ReadGVCPRegister(0, &value).GetDescription(),
                 "Failed to determine if this is a GigE interface.");
}

namespace {
// Adds the GVCP register interface to the mock, so a GigE interface can also be reached through
// GvcpRegisterAccess.
class MockGvcpInterface : public MockHardwareInterface, public GvcpRegisterAccess {
public:
    MOCK_METHOD(HALResult, WriteGVCPRegister, (uint32_t, uint32_t), (override));
    MOCK_METHOD(HALResult, ReadGVCPRegister, (uint32_t, uint32_t*), (override));
    MOCK_METHOD(HALResult, ReadGVCPRegisterBlock, (uint32_t, uint32_t*, uint32_t), (override));
};
}  // namespace

TEST(IOBaseGvcp, WriteRetriesOnceAfterATimeout) {
    auto mock = std::make_shared<NiceMock<MockGvcpInterface>>();
    ON_CALL(*mock, GetInterfaceType()).WillByDefault(Return(InterfaceType::GigE));
    IOBase io;
    io.AttachInterface(mock, kRegisterBase, kCsrBase);
    EXPECT_CALL(*mock, WriteGVCPRegister(0x0A00, 0))
        .WillOnce(Return(HalStatus::kTimeout))
        .WillOnce(Return(0));
    EXPECT_EQ(io.WriteGVCPRegister(0x0A00, 0).GetType(), ErrorType::Ok);
    EXPECT_CALL(*mock, WriteGVCPRegister(0x0A00, 2))
        .WillOnce(Return(HalStatus::kTimeout))
        .WillOnce(Return(HalStatus::kTimeout));
    EXPECT_STREQ(io.WriteGVCPRegister(0x0A00, 2).GetDescription(),
                 "Low level failure writing GVCP register 0xa00 with value 0x2. Error: 0xb.");
    // Each read expects one call only, so a failed GVCP read or block read is not retried.
    EXPECT_CALL(*mock, ReadGVCPRegister(0x24, _)).WillOnce(Return(11));
    uint32_t v;
    EXPECT_STREQ(io.ReadGVCPRegister(0x24, &v).GetDescription(),
                 "Low level failure reading GVCP register 0x24. Error: 0xb.");
    uint32_t block[4];
    EXPECT_CALL(*mock, ReadGVCPRegisterBlock(0xE8, block, 4)).WillOnce(Return(3));
    EXPECT_STREQ(io.ReadGVCPRegisterBlock(0xE8, block, 4).GetDescription(),
                 "GVCP block register read failed. Error: 0x3.");
}

TEST(IOBaseThreads, DetachDuringAccessNeverTouchesAFreedInterface) {
    IOBase io;
    std::atomic<bool> stop{false};
    // Keeps reading while the main thread attaches and detaches. Read results are ignored, since
    // many reads land while detached.
    std::thread reader([&] {
        uint32_t value;
        while (!stop) io.ReadRegister(0, &value);
    });
    for (int i = 0; i < 300; ++i) {
        // The test's reference to each mock goes at the end of its iteration. The test passes only
        // if no read reaches an interface after detaching has released it.
        auto mock = std::make_shared<NiceMock<MockHardwareInterface>>();
        io.AttachInterface(mock, kRegisterBase, kCsrBase);
        io.DetachInterface();
    }
    stop = true;
    reader.join();
}

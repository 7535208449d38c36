// The closing rule and the speed table shared by every hardware interface.
#include "library/foundation/HardwareInterface.h"

#include <gtest/gtest.h>

#include "tests/foundation/MockHardwareInterface.h"

using namespace Korvex2;
using testing::NiceMock;
using testing::Return;

namespace {
// Shared with RecordingStop: how many times it ran, the interface being closed, and whether that
// interface's mutex was free at the time.
int stopCalls = 0;
MockHardwareInterface* closingInterface = nullptr;
bool mutexFreeDuringStop = false;

// The stop function handed to StartStreaming. It counts calls and samples the mutex state while it
// runs.
void RecordingStop(std::weak_ptr<Iso>) {
    ++stopCalls;
    mutexFreeDuringStop = closingInterface->MutexIsFree();
}
}  // namespace

TEST(HardwareInterfaceClose, StopsAStreamOnceWithTheMutexFreeThenFreesTheRecord) {
    NiceMock<MockHardwareInterface> hw;
    stopCalls = 0;
    closingInterface = &hw;
    // Streaming starts with RecordingStop as its stop function.
    hw.StartStreaming(RecordingStop, {});
    // FreeRecordLocked is expected once for each of the two Close calls.
    EXPECT_CALL(hw, FreeRecordLocked()).WillOnce(Return(0)).WillOnce(Return(0));
    EXPECT_EQ(hw.Close(), 0);
    EXPECT_EQ(stopCalls, 1);
    EXPECT_TRUE(mutexFreeDuringStop);
    // Close clears the streaming flag, so the second Close finds nothing to stop.
    EXPECT_FALSE(hw.IsStreamingFlagSet());
    // A second close calls no stop function.
    EXPECT_EQ(hw.Close(), 0);
    EXPECT_EQ(stopCalls, 1);
}

TEST(HardwareInterfaceClose, NotStreamingCallsNoStopFunction) {
    NiceMock<MockHardwareInterface> hw;
    stopCalls = 0;
    EXPECT_CALL(hw, FreeRecordLocked()).WillOnce(Return(0));
    hw.Close();
    EXPECT_EQ(stopCalls, 0);
}

// Every fixed speed maps both ways, with S480 paired to HALSpeed::Usb.
TEST(SpeedTable, ConvertsEveryFixedSpeedBothWays) {
    struct Case {
        BusSpeed bus;
        HALSpeed hal;
    } cases[] = {{BusSpeed::S100, HALSpeed::S100},   {BusSpeed::S200, HALSpeed::S200},
                 {BusSpeed::S400, HALSpeed::S400},   {BusSpeed::S480, HALSpeed::Usb},
                 {BusSpeed::S800, HALSpeed::S800},   {BusSpeed::S1600, HALSpeed::S1600},
                 {BusSpeed::S3200, HALSpeed::S3200}};
    for (const Case& c : cases) {
        HALSpeed hal;
        BusSpeed bus;
        ASSERT_TRUE(BusSpeedToHalSpeed(c.bus, &hal));
        EXPECT_EQ(hal, c.hal);
        ASSERT_TRUE(HalSpeedToBusSpeed(c.hal, &bus));
        EXPECT_EQ(bus, c.bus);
    }
    // -1 and 7 through 12 are not bus speeds, and each is refused.
    for (int notASpeed : {-1, 7, 8, 9, 10, 11, 12}) {
        HALSpeed hal;
        EXPECT_FALSE(BusSpeedToHalSpeed(BusSpeed(notASpeed), &hal)) << notASpeed;
    }
    BusSpeed bus;
    EXPECT_FALSE(HalSpeedToBusSpeed(HALSpeed(7), &bus));
}

// halSpeed starts at -1, buffers at 10, notifications at 1 and driverValue2 at 16. The six size
// and value fields sum to zero, so each of them starts at zero.
TEST(IsoStreamParams, NewStreamDefaults) {
    IsoStreamParams p;
    EXPECT_EQ(p.halSpeed, -1);
    EXPECT_EQ(p.numBuffers, 10u);
    EXPECT_EQ(p.numNotifications, 1u);
    EXPECT_EQ(p.driverValue2, 16u);
    EXPECT_EQ(p.reserved + p.bufferSize + p.imageSize + p.notificationSegmentSize +
                  p.driverValue1 + p.packetSize,
              0u);
    EXPECT_EQ(p.halStreamHandle, nullptr);
}

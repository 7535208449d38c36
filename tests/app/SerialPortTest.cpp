// The COM port over pseudo-terminals under a private ComPortDir: names, opening, exclusive use,
// line settings, reads that never wait, purging, and bounded waiting reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>

#include "app/CSerialPort.h"
#include "platform/SerialPort.h"
#include "tests/link/SerialTestSupport.h"

namespace kx2test {
namespace {

using kx2app::CSerialPort;
using Clock = std::chrono::steady_clock;

// Whole milliseconds since `since`, cut down by duration_cast. The steady clock keeps changes to
// the wall clock out of the measured times.
long ElapsedMs(Clock::time_point since) {
    return long(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Both name forms are accepted: the short "COMn" and the long "\\.\COMn" (the C++ literals double
// each backslash). Only numbers 0 to 255 pass, so COM256 fails. Lower case, a trailing space, a
// sign, a bare prefix, a device path and the empty string are all refused.
TEST(ComPortNames, BothFormsParseAndNothingElse) {
    struct Case {
        const char* name;
        bool ok;
        unsigned port;
    };
    const Case cases[] = {{"COM0", true, 0},          {"COM9", true, 9},
                          {"\\\\.\\COM10", true, 10}, {"\\\\.\\COM9", true, 9},
                          {"COM255", true, 255},      {"COM256", false, 0},
                          {"COM", false, 0},          {"COMx", false, 0},
                          {"com1", false, 0},         {"COM1 ", false, 0},
                          {"\\\\.\\COM", false, 0},   {"/dev/ttyS0", false, 0},
                          {"COM-1", false, 0},        {"", false, 0}};
    for (const Case& c : cases) {
        // The 999 start value is read only for names that parse, and each of those must then hold
        // exactly the expected number.
        unsigned port = 999;
        EXPECT_EQ(kx2platform::ParseComPortName(c.name, &port), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(port, c.port) << c.name;
        }
    }
}

// The scope here names no COM port folder. The path lookup then fails, and opening COM1 leaves
// ENOENT with the port closed.
TEST(ComPortNames, NoComPortDirMeansNoComPorts) {
    ComPortDirScope scope(false);
    std::string path;
    EXPECT_FALSE(kx2platform::ComPortPath("COM1", &path));
    CSerialPort port("COM1");
    EXPECT_EQ(port.LastError(), uint32_t(ENOENT));
    EXPECT_FALSE(port.IsOpen());
}

// Each test gets a fresh pseudo-terminal, linked in the scope's folder as the path for COM4.
class SerialPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Ok());
        ASSERT_TRUE(pty.LinkAs(scope.PortPath(4)));
    }
    ComPortDirScope scope;
    TestPty pty;
};

// A port that cannot be opened moves no data: Read and Write both return 0 bytes. A regular file
// at a port's path is refused with ENOTTY rather than opened.
TEST_F(SerialPortTest, MissingPortOrNonTerminalLeavesAnErrorAndTransfersNothing) {
    CSerialPort missing("COM7");
    EXPECT_NE(missing.LastError(), 0u);
    EXPECT_FALSE(missing.IsOpen());
    char byte = 'x';
    EXPECT_EQ(missing.Read(&byte, 1, false), 0u);
    EXPECT_EQ(missing.Write(&byte, 1), 0u);

    std::ofstream(scope.PortPath(8)) << "not a terminal";
    CSerialPort file("COM8");
    EXPECT_EQ(file.LastError(), uint32_t(ENOTTY));
    EXPECT_FALSE(file.IsOpen());
}

// Until a setter is called, an opened port runs at 19200 with RTS/CTS handshake in raw mode, so
// input is neither echoed nor gathered into lines.
TEST_F(SerialPortTest, OpensAt19200WithHandshakeUntilTheCallerConfigures) {
    CSerialPort port("COM4");
    ASSERT_EQ(port.LastError(), 0u);
    EXPECT_EQ(pty.Speed(), 19200u);
    EXPECT_NE(pty.Attributes().c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(pty.Attributes().c_lflag & (ECHO | ICANON), 0u);
}

// Choosing XON/XOFF sets both IXON and IXOFF, stores 17 and 19 as the start and stop characters
// and clears CRTSCTS. Choosing CTS/RTS reverses each of these.
TEST_F(SerialPortTest, FlowControlAndDataFormatReachTheLine) {
    CSerialPort port("COM4");
    ASSERT_EQ(port.LastError(), 0u);
    ASSERT_NE(port.SetFlowControl(CSerialPort::kXonXoff, 100, 100, 17, 19), 0);
    termios t = pty.Attributes();
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_cc[VSTART], 17);
    EXPECT_EQ(t.c_cc[VSTOP], 19);

    ASSERT_NE(port.SetFlowControl(CSerialPort::kCtsRts, 100, 100, 17, 19), 0);
    EXPECT_NE(pty.Attributes().c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(pty.Attributes().c_iflag & (IXON | IXOFF), 0u);

    ASSERT_NE(port.SetDataFormat(2, 7, 2), 0);
    t = pty.Attributes();
    // A pseudo-terminal keeps 8 data bits without parity whatever it is told.
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_NE(t.c_iflag & INPCK, 0u);

    // An invalid format (9 data bits) or an unlisted speed (12345) returns 0 and leaves an error.
    // The next successful call resets LastError to 0.
    EXPECT_EQ(port.SetDataFormat(0, 9, 0), 0);
    EXPECT_EQ(port.LastError(), uint32_t(EINVAL));
    EXPECT_EQ(port.SetBaudRate(12345), 0);
    ASSERT_NE(port.SetBaudRate(115200), 0);
    EXPECT_EQ(port.LastError(), 0u);
    EXPECT_EQ(pty.Speed(), 115200u);
}

// The long name form reaches the same device, and the lock taken by the first open makes it fail
// with EBUSY. Once the first object is destroyed the port opens again.
TEST_F(SerialPortTest, SecondOpenFailsUntilTheFirstIsClosed) {
    auto first = std::make_unique<CSerialPort>("COM4");
    ASSERT_EQ(first->LastError(), 0u);
    CSerialPort second("\\\\.\\COM4");
    EXPECT_EQ(second.LastError(), uint32_t(EBUSY));
    EXPECT_FALSE(second.IsOpen());
    first.reset();
    CSerialPort third("COM4");
    EXPECT_EQ(third.LastError(), 0u);
}

// A non-waiting read returns at once, even with a 5000 ms total time-out set. The loop then polls
// for up to about 5 s until the port reports a received character. After that, a read of 1 takes
// "a" and a read of 8 takes only the 2 bytes still queued.
TEST_F(SerialPortTest, ReadWithoutWaitingTakesOnlyWhatIsQueued) {
    CSerialPort port("COM4");
    ASSERT_EQ(port.LastError(), 0u);
    // With a read time-out set, a read that waited would take all of it.
    ASSERT_NE(port.SetReadTimeouts(0, 0, 5000), 0);
    char buffer[8] = {};
    auto start = Clock::now();
    EXPECT_EQ(port.Read(buffer, 4, false), 0u);
    EXPECT_LT(ElapsedMs(start), 2500);

    pty.Send("abc");
    for (int i = 0; i < 5000 && port.Read(buffer, 0, false) == 0; ++i) {
        if (port.WaitEvent() != 0 && port.GetEventResult(false) == CSerialPort::kEventCharReceived)
            break;
        usleep(1000);
    }
    EXPECT_EQ(port.Read(buffer, 1, false), 1u);
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(port.Read(buffer, 8, false), 2u);
    EXPECT_EQ(std::string(buffer, 2), "bc");
}

// With a 60 ms total time-out, a waiting read asked for 8 bytes returns the 2 queued ones only
// once the time-out runs out. The lower bound of 50 allows for clock granularity.
TEST_F(SerialPortTest, WaitingReadIsBoundedByTheReadTimeouts) {
    CSerialPort port("COM4");
    ASSERT_EQ(port.LastError(), 0u);
    ASSERT_NE(port.SetReadTimeouts(0, 0, 60), 0);
    pty.Send("xy");
    char buffer[8] = {};
    auto start = Clock::now();
    EXPECT_EQ(port.Read(buffer, 8, true), 2u);
    long elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, 50);
    EXPECT_LT(elapsed, 10000);  // far below the 60 s of a time-out taken for seconds
}

// Waiting until "stale" is queued makes sure the purge has input to drop. The bytes "did\n" were
// already written, so they still reach the other end despite kClearOutput and kAbortWrites.
TEST_F(SerialPortTest, PurgeDiscardsInputButNeverWrittenOutput) {
    CSerialPort port("COM4");
    ASSERT_EQ(port.LastError(), 0u);
    pty.Send("stale");
    ASSERT_TRUE(pty.WaitUntilQueued(5, 5000));
    ASSERT_EQ(port.Write("did\n", 4), 4u);
    ASSERT_NE(port.Purge(CSerialPort::kClearInput | CSerialPort::kClearOutput |
                         CSerialPort::kAbortReads | CSerialPort::kAbortWrites),
              0);
    char buffer[8];
    EXPECT_EQ(port.Read(buffer, 8, false), 0u);
    EXPECT_EQ(pty.Receive(500, "\n"), "did\n");
}

}  // namespace
}  // namespace kx2test

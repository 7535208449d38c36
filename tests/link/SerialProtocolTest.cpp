// The boot monitor's serial line protocol against a scripted monitor on a pseudo-terminal:
// golden lines, reply checks and resynchronisation, chunking, the jump write, tracing, and the
// link's COM path (port names, exclusive open, no ports without ComPortDir).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "app/link/BootMonitorLink.h"
#include "app/link/MonitorProtocol.h"
#include "app/link/MonitorWire.h"
#include "library/foundation/CameraConstants.h"
#include "tests/link/SerialTestSupport.h"

namespace kx2test {
namespace {

using namespace kx2link;

// This is what the scripted peers send in answer to a resynchronisation's "X" line.
const std::string kAck = std::string(kx2shared::kMonitorAckLine) + "\n";

// The library's CRC is checked against the test's own implementation of the same description, and
// both against fixed values.
TEST(MonitorWire, GoldenLinesAndCrcs) {
    EXPECT_EQ(EncodeReadCommand(0xFFFF, 0xF000040C, 4), "R ffff f000040c 4 a718\n");
    struct Case {
        uint16_t seed;
        std::vector<uint32_t> numbers;
        uint16_t crc;
    };
    // The two read cases differ only in the length number, 4 or 8; later tests use these CRCs for
    // a good reply and for a reply with the wrong count.
    const Case cases[] = {{kReadCrcSeed, {0, 4, 0x12345678}, 0xfb88},
                          {kReadCrcSeed, {0, 8, 0x12345678}, 0x70a3},
                          {kWriteCrcSeed, {0}, 0x72e6},
                          {kWriteCrcSeed, {1}, 0x62c7}};
    for (const Case& c : cases) {
        EXPECT_EQ(MonitorCrc(c.seed, c.numbers.data(), c.numbers.size()), c.crc);
        EXPECT_EQ(TestMonitorCrc(c.seed, c.numbers), c.crc);
    }
    std::string line;
    const uint32_t words[2] = {0xDEADBEEF, 0};
    // Two words are written, so the byte length is 8.
    ASSERT_TRUE(EncodeWriteCommand(0xD001, 0xFF000000, 8, words, &line));
    // The expected line is built by the test's own encoder: the letter, then lowercase unpadded
    // hex numbers, then the CRC with the write seed.
    EXPECT_EQ(line, TestMonitorLine('W', {0xD001, 0xFF000000, 8, 0xDEADBEEF, 0}, kWriteCrcSeed));
}

TEST(MonitorWire, RepliesAreSpoiledByBadTokensAndTooManyNumbers) {
    MonitorReply r;
    // Leading spaces are skipped. The trailing CRC is returned as an ordinary number: parsing does
    // not check it, as the kCrcMismatch case in the read test shows.
    EXPECT_TRUE(ParseMonitorReply("  R 0 4 12345678 fb88", kMaxReadReplyNumbers, &r));
    EXPECT_EQ(r.letter, 'R');
    EXPECT_EQ(r.numbers, (std::vector<uint32_t>{0, 4, 0x12345678, 0xfb88}));
    // A non-hex character spoils the reply.
    EXPECT_FALSE(ParseMonitorReply("R 0 4 12z45678 fb88", kMaxReadReplyNumbers, &r));
    // Nine hex digits do not fit in 32 bits.
    EXPECT_FALSE(ParseMonitorReply("R 0 4 123456789 fb88", kMaxReadReplyNumbers, &r));
    std::string many = "R";
    // 71 numbers are more than kMaxReadReplyNumbers allows.
    for (int i = 0; i < 71; ++i) many += " 1";
    EXPECT_FALSE(ParseMonitorReply(many.c_str(), kMaxReadReplyNumbers, &r));
    // Five numbers are already too many for a write reply.
    EXPECT_FALSE(ParseMonitorReply("W 0 1 2 3 4", kMaxWriteReplyNumbers, &r));
}

TEST(MonitorTrace, EscapesAndTags) {
    struct Case {
        const char* text;
        int length;
        const char* tag;
        const char* expected;
    };
    // Quotes, tabs, CR and LF are escaped C-style, and the byte 0x01 is written as octal \001. The
    // tagged cases and the negative length print the length in brackets; the plain untagged case
    // prints none.
    const Case cases[] = {
        {"a\"b\t\x01\r\n", 7, "TO", "FW:RX:TO:\"a\\\"b\\t\\001\\r\\n\" [7]\n"},
        {"abc", 3, nullptr, "FW:RX:\"abc\"\n"},
        {"ab", -2, nullptr, "FW:RX:\"ab\" [-2]\n"},
        {nullptr, 0, "FLUSH", "FW:RX:FLUSH:NULL [0]\n"},
    };
    for (const Case& c : cases) {
        // A temporary FILE captures what mon_dump_line writes to its stream.
        FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        mon_dump_line(f, c.text, c.length, c.tag);
        std::rewind(f);
        // The buffer starts zeroed, and at most 255 bytes are read.
        char out[256] = {};
        size_t n = std::fread(out, 1, sizeof out - 1, f);
        std::fclose(f);
        EXPECT_EQ(std::string(out, n), c.expected);
    }
}

class MonitorProtocol : public ::testing::Test {
  protected:
    void SetUp() override {
        ShortenSerialWaits();
        ASSERT_TRUE(pty.Ok());
        // The scope's COM3 path becomes a symlink to the pty's terminal, so mon_open_port("COM3")
        // opens the pty.
        ASSERT_TRUE(pty.LinkAs(scope.PortPath(3)));
        port = mon_open_port("COM3", kMonitorBaudRate);
        ASSERT_NE(port, nullptr);
    }
    // A monitor that acknowledges "X" and answers "R"/"W" lines from the table (first match by
    // prefix), silent otherwise.
    void Answer(std::map<std::string, std::string> replies, bool ackSync = true) {
        // The table is captured by value because the lambda runs on the peer's thread after Answer
        // has returned.
        peer = std::make_unique<ScriptedPeer>(pty, [replies, ackSync](const std::string& line) {
            if (line == "X") return ackSync ? kAck : std::string();
            for (const auto& r : replies) {
                // rfind(prefix, 0) == 0 is a prefix test. std::map iterates in key order, so
                // "first match" means the lexicographically smallest matching key.
                if (line.rfind(r.first, 0) == 0) return r.second;
            }
            return std::string();
        });
    }
    int Resyncs() {
        int n = 0;
        for (const std::string& l : peer->Lines()) n += l == "X";
        return n;
    }
    // Whether the peer has seen a whole resynchronisation: the "X" and the four blank lines the
    // reader sends once it is acknowledged, its last words. The reader's resync budget is short,
    // and the peer's thread, held up on a loaded machine, may not have read them when the read
    // returns: wait for them within the budget the other serial tests give their peers, so that
    // nothing is left over for the next case's peer either.
    bool WholeResyncSeen() {
        const auto deadline = std::chrono::steady_clock::now() + kPeerBudget;
        while (true) {
            std::vector<std::string> lines = peer->Lines();
            auto lastX = std::find(lines.rbegin(), lines.rend(), "X");
            // The distance from the last "X" counts the lines after it. For example, with {"R …",
            // "X", "", "", "", ""} the last X is 4 back, so the whole resync has been seen.
            if (lastX != lines.rend() && lastX - lines.rbegin() >= 4) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    static constexpr std::chrono::milliseconds kPeerBudget{5000};

    ComPortDirScope scope;
    TestPty pty;
    std::unique_ptr<kx2app::CSerialPort> port;
    std::unique_ptr<ScriptedPeer> peer;
};

// After the host's open, the terminal runs at 115200 with no RTS/CTS and no XON/XOFF, 8 data bits,
// no parity and one stop bit.
TEST_F(MonitorProtocol, PortRunsRawAtMonitorSpeedWithoutFlowControl) {
    termios t = pty.Attributes();
    EXPECT_EQ(pty.Speed(), 115200u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
}

TEST_F(MonitorProtocol, ReadRepliesAreCheckedAndResynchronisedAfterErrors) {
    struct Case {
        const char* reply;
        int result;
        bool resync;
    };
    // A request for 4 bytes answered with count 8 and a valid CRC gives kWrongCount; a wrong
    // letter or a stray token gives kBadReply; a CRC off by one gives kCrcMismatch. Each error is
    // followed by a resynchronisation.
    const Case cases[] = {
        {"R 0 4 12345678 fb88\n", 4, false},
        {"\r\n\r\nR 0 4 12345678 fb88\r\n", 4, false},  // an empty line is skipped
        {"R 0 8 12345678 70a3\n", kWrongCount, true},
        {"Q 0 4 12345678 fb88\n", kBadReply, true},
        {"R 0 4 12345678 fb89\n", kCrcMismatch, true},
        {"R 0 4 12345678 x fb88\n", kBadReply, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Answer({{"R ffff f000040c 4 a718", c.reply}});
        uint32_t word = 0;
        EXPECT_EQ(mon_read(port.get(), 0xFFFF, 0xF000040C, &word, 4), c.result);
        if (c.result == 4) {
            EXPECT_EQ(word, 0x12345678u);
        }
        EXPECT_EQ(peer->Lines().at(0), "R ffff f000040c 4 a718");
        if (c.resync) {
            // Waiting for the whole resync makes sure no resync line is left over for the next
            // case's peer.
            EXPECT_TRUE(WholeResyncSeen());
        } else {
            EXPECT_EQ(Resyncs(), 0);
        }
        // The peer is destroyed before the next case creates its own on the same pty, so only one
        // thread reads the master side at a time.
        peer.reset();
    }
}

TEST_F(MonitorProtocol, MonitorStatusIsAnAnswerNotAnError) {
    // The replies carry valid CRCs with a nonzero first number, so they are status answers: 5
    // comes back as -1005 and 1 as -1001, with no resynchronisation.
    Answer({{"R", TestMonitorLine('R', {5, 0}, kReadCrcSeed)}, {"W", "W 1 62c7\n"}});
    uint32_t word = 0;
    EXPECT_EQ(mon_read(port.get(), 0xD001, 0x10000, &word, 4), -1005);
    EXPECT_EQ(mon_write(port.get(), 0xD001, 0x10000, &word, 4), -1001);
    EXPECT_EQ(Resyncs(), 0);
}

TEST_F(MonitorProtocol, WriteIsAcknowledged) {
    // 72e6 is the write-seed CRC over {0} from the golden table, so this reply is well formed.
    Answer({{"W", "W 0 72e6\n"}});
    const uint32_t words[2] = {0x11223344, 0x55667788};
    EXPECT_EQ(mon_write(port.get(), 0xD001, 0x10000, words, 8), 8);
    // The peer strips the newline from the lines it records, so only the expected line's prefix of
    // the received line's length is compared.
    EXPECT_EQ(peer->Lines().at(0),
              TestMonitorLine('W', {0xD001, 0x10000, 8, 0x11223344, 0x55667788}, kWriteCrcSeed)
                  .substr(0, peer->Lines().at(0).size()));
}

TEST_F(MonitorProtocol, BadArgumentsAreRefusedBeforeSending) {
    uint32_t words[80] = {};
    // Both lengths are refused before sending, and so is a null port.
    EXPECT_EQ(mon_read(port.get(), 0xD001, 0x10000, words, 6), kBadArguments);
    EXPECT_EQ(mon_read(port.get(), 0xD001, 0x10000, words, 260), kBadArguments);
    EXPECT_EQ(mon_write(nullptr, 0xD001, 0x10000, words, 4), kBadArguments);
    // Nothing reached the wire: the master side receives no bytes within 20 ms.
    EXPECT_EQ(pty.Receive(20), "");
}

TEST_F(MonitorProtocol, LongReadIsCutIntoCommandsOf256Bytes) {
    Answer({});
    peer.reset();
    // This peer answers every read with words equal to their own addresses, and with status 0 and
    // the requested length.
    peer = std::make_unique<ScriptedPeer>(pty, [](const std::string& line) {
        if (line == "X") return kAck;
        unsigned space = 0, address = 0, length = 0;
        if (std::sscanf(line.c_str(), "R %x %x %x", &space, &address, &length) != 3)
            return std::string();
        std::vector<uint32_t> numbers = {0, length};
        for (uint32_t i = 0; i < length / 4; ++i) numbers.push_back(address + 4 * i);
        return TestMonitorLine('R', numbers, kReadCrcSeed);
    });
    std::vector<uint8_t> bytes(300);
    // 300 bytes become 0x100 = 256 bytes at 0xff000000 and then 0x2c = 44 bytes at 0xff000100.
    ASSERT_EQ(mon_read_chunked(port.get(), 0xD001, 0xFF000000, bytes.data(), 300), 300);
    std::vector<std::string> lines = peer->Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 20), "R d001 ff000000 100 ");
    EXPECT_EQ(lines[1].substr(0, 19), "R d001 ff000100 2c ");
    uint32_t last = 0;
    // Bytes 296 to 299 are the last word. It came from the second command, so it holds its address
    // 0xFF000000 + 296.
    std::memcpy(&last, &bytes[296], 4);
    EXPECT_EQ(last, 0xFF000000u + 296);
}

TEST_F(MonitorProtocol, UnansweredJumpCountsAsDoneWhenTheMonitorResynchronises) {
    Answer({});  // acknowledges only "X"
    uint32_t zero = 0;
    // The jump gets no "W" reply, yet the write reports its 4 bytes because the following resync
    // is acknowledged.
    EXPECT_EQ(mon_write(port.get(), 0xFFFF, kMonitorJumpRegister, &zero, 4), 4);
    peer.reset();
    Answer({});
    EXPECT_EQ(mon_write_chunked(port.get(), 0xFFFF, 0xFFFF0060, reinterpret_cast<uint8_t*>(&zero),
                                4, 0xFFFF0060),
              4);  // the mirror window's jump register when the monitor is reached there
}

TEST_F(MonitorProtocol, SilentMonitorFailsTheResynchronisation) {
    // This peer never acknowledges "X".
    Answer({}, false);
    EXPECT_EQ(mon_resync(port.get(), 5), kResyncFailed);
    // A negative second argument comes back as the result, as -6 does here.
    EXPECT_EQ(mon_resync(port.get(), -6), -6);
    EXPECT_EQ(mon_resync(nullptr, 5), kNoPort);
    uint32_t word = 0;
    // With no reply at all, the read ends with kLineTimeoutEmpty.
    EXPECT_EQ(mon_read(port.get(), 0xFFFF, 0xF0000410, &word, 4), kLineTimeoutEmpty);
}

TEST_F(MonitorProtocol, SecondOpenOfAHeldPortFails) {
    // The fixture still holds COM3, so this open throws the const char* text. Once the fixture's
    // port is released, the open succeeds.
    try {
        mon_open_port("COM3", kMonitorBaudRate);
        FAIL() << "a second open succeeded";
    } catch (const char* text) {
        EXPECT_STREQ(text, "Error. Cant connect.\n");
    }
    port.reset();
    EXPECT_NE(mon_open_port("COM3", kMonitorBaudRate), nullptr);
}

class SerialLinkPath : public MonitorProtocol {
  protected:
    // The link's port is closed after each test, so the next test's open of COM3 is not refused.
    void TearDown() override { vlk_close(); }
};

TEST_F(SerialLinkPath, ComSelectorReadsRegistersThroughTheMonitor) {
    // The fixture's port is released first, because the link needs its own exclusive open of COM3.
    port.reset();
    Answer({{"R ffff f0000410 4", TestMonitorLine('R', {0, 4, 4711}, kReadCrcSeed)}});
    // Node 3 selects COM3.
    LinkContext* link = vlk_init(3, "COM");
    ASSERT_NE(link, nullptr);
    uint32_t serial = 0;
    EXPECT_EQ(vlk_read_quad(link, 0xF0000410, &serial), 4);
    EXPECT_EQ(serial, 4711u);
    // The link switched the terminal to the monitor speed.
    EXPECT_EQ(pty.Speed(), 115200u);
}

TEST_F(SerialLinkPath, PortsAboveNineUseTheLongNameAndNodesAbove63MeanPortZero) {
    port.reset();
    // Two more ptys are linked: one at COM63, and one at COM0 for the node number above 63.
    TestPty high, zero;
    ASSERT_TRUE(high.LinkAs(scope.PortPath(63)));
    ASSERT_TRUE(zero.LinkAs(scope.PortPath(0)));
    ASSERT_NE(vlk_init(63, "COM"), nullptr);
    EXPECT_EQ(high.Speed(), 115200u);
    // The link is closed before the next vlk_init, which opens a different port.
    vlk_close();
    ASSERT_NE(vlk_init(64, "COM"), nullptr);
    EXPECT_EQ(zero.Speed(), 115200u);
}

TEST(SerialLinkWithoutPorts, NoComPortDirMeansNoPortAndTheCantConnectText) {
    // With false, the configuration has no ComPortDir key at all.
    ComPortDirScope scope(false);
    try {
        vlk_init(1, "COM");
        FAIL() << "a COM port opened without ComPortDir";
    } catch (const char* text) {
        EXPECT_STREQ(text, "Error. Cant connect.\n");
    }
}

}  // namespace
}  // namespace kx2test

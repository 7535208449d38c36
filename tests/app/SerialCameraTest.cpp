// The serial-port camera's text commands against scripted devices on pseudo-terminals: the
// identity check, replies that end by silence, over-long replies, the monitor probe, the
// "update" command, port names, and ports closed on every path.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "app/SerialCamera.h"
#include "app/link/BootMonitorLink.h"
#include "app/link/MonitorWire.h"
#include "library/foundation/CameraConstants.h"
#include "tests/link/SerialTestSupport.h"

namespace kx2test {
namespace {

using kx2app::SerialCamera;

const std::string kName = std::string(kx2shared::kMakerCompanyName) + "\r\n";

Korvex2::NRVGuid ComId(uint32_t port) {
    Korvex2::NRVGuid id;
    id.value[0] = port;
    id.value[1] = 0;
    id.value[2] = 2;
    id.value[3] = 9600;
    return id;
}

class SerialCameraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ShortenSerialWaits();
        // The scripted device answers from another thread: allow its first byte longer than a
        // real camera needs (some 400 ms), so loaded and sanitizer runs stay steady. A begun
        // reply's polls count from the start of the read, so the reply budget covers that
        // latest start and still leaves the reply its own 60 polls.
        kx2app::serialCameraTimings() = kx2app::SerialCameraTimings();
        kx2app::serialCameraTimings().firstBytePolls = 400;
        kx2app::serialCameraTimings().replyPolls = 400 + 60;
        ASSERT_TRUE(pty.Ok());
        ASSERT_TRUE(pty.LinkAs(scope.PortPath(3)));
    }
    void TearDown() override { kx2link::vlk_close(); }
    // A device answering text commands from the table (missing: silent) and, at 115200, the
    // monitor's serial-number read and "X".
    void Device(std::map<std::string, std::string> replies, uint32_t monitorSerial = 0) {
        peer = std::make_unique<ScriptedPeer>(
            pty, [this, replies, monitorSerial](const std::string& line) {
                if (pty.Speed() == 115200) {
                    if (monitorSerial == 0) return std::string();
                    if (line == "X") return std::string(kx2shared::kMonitorAckLine) + "\n";
                    if (line.rfind("R ffff f0000410 4 ", 0) == 0) {
                        return TestMonitorLine('R', {0, 4, monitorSerial}, kx2link::kReadCrcSeed);
                    }
                    return std::string();
                }
                auto it = replies.find(line);
                return it == replies.end() ? std::string() : it->second;
            });
    }
    bool SawMonitorLines() {
        for (const std::string& l : peer->Lines()) {
            if (l == "X" || l.rfind("R ", 0) == 0) return true;
        }
        return false;
    }
    bool PortIsFree() {
        kx2app::CSerialPort probe("COM3");
        return probe.LastError() == 0;
    }

    ComPortDirScope scope;
    TestPty pty;
    std::unique_ptr<ScriptedPeer> peer;
    SerialCamera camera;
};

TEST_F(SerialCameraTest, IdentityDecidesWhetherADeviceIsACamera) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> replies;
        int result;
        uint32_t serial;
    };
    const Case cases[] = {
        {"digits", {{"did", "4711\r\n"}, {"dvn", kName}}, 0, 4711},
        {"leading digits", {{"did", "12ab\r\n"}, {"dvn", kName}}, 0, 12},
        {"unknown did", {{"did", "Command Not Supported\r\n"}, {"dvn", kName}}, 0, 0},
        {"no dvn", {{"did", "4711\r\n"}}, 1, 0},
        {"other maker", {{"did", "4711\r\n"}, {"dvn", "Norvalis Imaging AB\r\n"}}, 1, 0},
        {"name with more",
         {{"did", "4711\r\n"}, {"dvn", kx2shared::kMakerCompanyName + std::string("!\r\n")}},
         1,
         0},
        {"silent", {}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device(c.replies);
        Korvex2::NRVGuid id = ComId(3);
        EXPECT_EQ(camera.Connect(&id, false), c.result);
        uint32_t serial = 99;
        camera.GetSerialNumber(&serial);
        EXPECT_EQ(serial, c.serial);
        EXPECT_EQ(camera.IsOpen(), c.result == 0);
        if (c.result == 0) {
            EXPECT_EQ(camera.kind, 2u);
            EXPECT_EQ(camera.comPort, 3u);
            EXPECT_EQ(camera.baudRate, 9600u);
            EXPECT_EQ(pty.Speed(), 9600u);
        }
        EXPECT_FALSE(SawMonitorLines());  // no probe was asked for
        camera.Disconnect();
        EXPECT_TRUE(PortIsFree());
        peer.reset();
    }
    EXPECT_EQ(camera.Connect(nullptr, false), 7);
}

TEST_F(SerialCameraTest, ProbeFindsACameraInItsBootMonitor) {
    Device({{"did", "4711\r\n"}}, 8123);  // answers "did" but not "dvn"
    Korvex2::NRVGuid id = ComId(3);
    ASSERT_EQ(camera.Connect(&id, true), 0);
    EXPECT_TRUE(camera.InMonitorMode());
    EXPECT_EQ(camera.serialNumber, 8123u);
    EXPECT_EQ(pty.Speed(), 115200u);
    uint32_t serial = 0;
    EXPECT_EQ(camera.ReadMonitorSerialNumber(&serial), 0);
    EXPECT_EQ(serial, 8123u);

    Korvex2::CameraInfo info;
    EXPECT_EQ(camera.GetCameraInfo(&info), 0);
    EXPECT_STREQ(info.modelName, "VRX-");
    EXPECT_STREQ(info.firmwareVersion, "Unknown");
    EXPECT_EQ(info.serialNumber, 8123u);

    const size_t lines = peer->Lines().size();
    EXPECT_EQ(camera.SendUpdateCommand(), 0);
    EXPECT_EQ(pty.Receive(30), "");  // nothing written: the monitor runs already
    EXPECT_EQ(peer->Lines().size(), lines);

    camera.Disconnect();
    ASSERT_NE(kx2link::linkContext, nullptr);
    EXPECT_EQ(kx2link::linkContext->port, nullptr);  // no stale port left in the link record
    EXPECT_TRUE(PortIsFree());
}

TEST_F(SerialCameraTest, ProbeOfADeviceWithoutMonitorFindsNothingAndClosesThePort) {
    Device({{"did", "4711\r\n"}, {"dvn", "Someone Else\r\n"}});
    Korvex2::NRVGuid id = ComId(3);
    EXPECT_EQ(camera.Connect(&id, true), 1);
    EXPECT_TRUE(SawMonitorLines());
    EXPECT_FALSE(camera.IsOpen());
    EXPECT_TRUE(PortIsFree());
}

TEST_F(SerialCameraTest, CameraInformationFromTextCommands) {
    Device({{"did", "4711\r\n"}, {"dvn", kName}, {"dvm", "VRX-CL4M\r\n"}, {"dfv", "2.1.0\r\n"}});
    Korvex2::NRVGuid id = ComId(3);
    Korvex2::CameraInfo info;
    EXPECT_EQ(camera.GetCameraInfo(&info), 4);
    ASSERT_EQ(camera.Connect(&id, false), 0);
    ASSERT_EQ(camera.GetCameraInfo(&info), 0);
    EXPECT_STREQ(info.modelName, "VRX-CL4M");
    EXPECT_STREQ(info.firmwareVersion, "2.1.0");
    EXPECT_EQ(info.serialNumber, 4711u);
    EXPECT_EQ(info.interfaceType, Korvex2::InterfaceType::Unknown);
    EXPECT_FALSE(info.isColorCamera);
    EXPECT_EQ(camera.ReadMonitorSerialNumber(nullptr), 2);
}

TEST_F(SerialCameraTest, FailedFirmwareVersionKeepsTheModelName) {
    Device({{"did", "4711\r\n"}, {"dvn", kName}, {"dvm", "VRX-CL4M\r\n"}});
    Korvex2::NRVGuid id = ComId(3);
    ASSERT_EQ(camera.Connect(&id, false), 0);
    Korvex2::CameraInfo info;
    EXPECT_EQ(camera.GetCameraInfo(&info), 28);
    EXPECT_STREQ(info.modelName, "VRX-CL4M");
}

TEST_F(SerialCameraTest, RepliesEndBySilenceAndAtTheirFirstControlCharacter) {
    Device({{"did", "4711\r\n"}, {"dvn", kName}});
    Korvex2::NRVGuid id = ComId(3);
    ASSERT_EQ(camera.Connect(&id, false), 0);
    peer.reset();
    // Every case's bytes are queued before the read starts, so the reader's own budgets hold:
    // a reply begins within 21 polls and takes 61 in all.
    kx2app::serialCameraTimings() = kx2app::SerialCameraTimings();
    struct Case {
        std::string bytes;
        bool ok;
        std::string reply;
    };
    const Case cases[] = {
        {"Z", true, "Z"},             // one byte, then silence
        {"abc\r\nxyz", true, "abc"},  // ends at the first control character
        {"\x01text", true, ""},       // starts with one: empty
        {std::string(40, 'q') + "\r\n", true, std::string(40, 'q')},  // longer than 21 bytes
        {std::string(200, 'w'), false, ""},                           // no pause within the budget
        {"", false, ""},                                              // nothing at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 12));
        char reply[SerialCamera::kReplySize] = {};
        pty.Send(c.bytes);
        ASSERT_TRUE(pty.WaitUntilQueued(c.bytes.size(), 5000));
        EXPECT_EQ(camera.ReadReply(reply), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::string(reply), c.reply);
        }
        pty.DiscardHostInput();  // leave nothing for the next case
    }
}

TEST_F(SerialCameraTest, ReplyCutInsideCommandNotSupportedIsAskedOnceMore) {
    // "Command Not Supported" followed by more than the reply budget without a pause: the
    // reader gives up inside it and the command is sent once more.
    const std::string overlong =
        "Command Not Supported" + std::string(kx2app::serialCameraTimings().replyPolls + 100, '.');
    int dvm = 0, dfv = 0;
    peer = std::make_unique<ScriptedPeer>(pty, [&](const std::string& line) {
        if (line == "did") return std::string("4711\r\n");
        if (line == "dvn") return kName;
        if (line == "dvm") return ++dvm == 1 ? overlong : std::string("VRX-CL2\r\n");
        if (line == "dfv") ++dfv;
        return overlong;
    });
    Korvex2::NRVGuid id = ComId(3);
    ASSERT_EQ(camera.Connect(&id, false), 0);
    char reply[SerialCamera::kReplySize];
    EXPECT_TRUE(camera.SendCommand("dvm", reply));
    EXPECT_STREQ(reply, "VRX-CL2");
    EXPECT_FALSE(camera.SendCommand("dfv", reply));
    peer.reset();
    EXPECT_EQ(dvm, 2);
    EXPECT_EQ(dfv, 2);
}

TEST_F(SerialCameraTest, WholeCommandNotSupportedReplyIsAccepted) {
    Device({{"did", "4711\r\n"}, {"dvn", kName}, {"dvm", "Command Not Supported\r\n"}});
    Korvex2::NRVGuid id = ComId(3);
    ASSERT_EQ(camera.Connect(&id, false), 0);
    char reply[SerialCamera::kReplySize];
    EXPECT_TRUE(camera.SendCommand("dvm", reply));
    EXPECT_STREQ(reply, "Command Not Supported");
}

TEST_F(SerialCameraTest, UpdateCommandIsWrittenInTextMode) {
    Device({{"did", "4711\r\n"}, {"dvn", kName}});
    Korvex2::NRVGuid id = ComId(3);
    EXPECT_EQ(camera.SendUpdateCommand(), 29);
    ASSERT_EQ(camera.Connect(&id, false), 0);
    EXPECT_EQ(camera.SendUpdateCommand(), 0);
    for (int i = 0; i < 2500 && peer->Lines().size() < 3; ++i) usleep(2000);
    EXPECT_EQ(peer->Lines().back(), "update");
}

TEST_F(SerialCameraTest, PortsNineAndTenUseTheirOwnNameForms) {
    for (uint32_t port : {9u, 10u}) {
        TestPty other;
        ASSERT_TRUE(other.LinkAs(scope.PortPath(port)));
        ScriptedPeer device(other, [](const std::string& line) {
            return line == "did" ? std::string("77\r\n") : line == "dvn" ? kName : std::string();
        });
        Korvex2::NRVGuid id = ComId(port);
        EXPECT_EQ(camera.Connect(&id, false), 0) << port;
        EXPECT_EQ(camera.comPort, port);
        camera.Disconnect();
    }
}

TEST_F(SerialCameraTest, ConnectingAgainAndDestroyingCloseThePort) {
    Device({{"did", "4711\r\n"}, {"dvn", kName}});
    Korvex2::NRVGuid id = ComId(3);
    {
        SerialCamera scoped;
        ASSERT_EQ(scoped.Connect(&id, false), 0);
        EXPECT_FALSE(PortIsFree());
        // A second connection on the same object closes the first (else its own lock blocks).
        EXPECT_EQ(scoped.Connect(&id, false), 0);
    }
    EXPECT_TRUE(PortIsFree());
}

}  // namespace
}  // namespace kx2test

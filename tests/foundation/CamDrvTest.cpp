// The 1394/USB driver requests against a scripted driver: retries, byte order, configuration
// information, speeds, the path filter and the controller lookup.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "library/foundation/CamDrv.h"
#include "library/foundation/CamDrvRecords.h"
#include "library/foundation/Hal1394Usb.h"
#include "platform/DriverIoServer.h"
#include "tests/foundation/FakeDriver.h"
#include "tests/platform/DeviceRootScope.h"

using namespace Korvex2;
using kx2platform::DriverReply;
using kx2platform::DriverRequest;
namespace WinError = kx2platform::WinError;

namespace {

// Fixture for the CamDrv request tests. It runs a scripted driver named "bus0" in a private device
// root and keeps a record that points at that driver's socket with node address 0xFFC2. Tests that
// need request counts of their own create a fresh FakeDriver and point record_.devicePath at it
// instead.
class CamDrvTest : public ::testing::Test {
  protected:
    CamDrvTest() : driver_(root_.Root(), DeviceClass::kIeee1394Bus, "bus0") {
        // snprintf cuts a path that is too long to fit devicePath and always ends it with a
        // terminator.
        std::snprintf(record_.devicePath, sizeof(record_.devicePath), "%s", driver_.Path().c_str());
        record_.nodeAddress = 0xFFC2;
    }
    // Echoes the request and fills each payload word from byte 36 with 0x11223300 plus its offset,
    // stopping 4 bytes before the end. A 44-byte quadlet request gets one word, 0x11223324. A
    // 60-byte request for five quadlets gets words at offsets 36 through 52.
    static DriverReply ReadAnswer(const DriverRequest& r) {
        DriverReply reply;
        reply.output = r.input;
        for (size_t at = 36; at + 4 <= reply.output.size() - 4; at += 4) {
            kx2platform::StoreBe32(&reply.output[at], 0x11223300 + uint32_t(at));
        }
        return reply;
    }
    // Success with the request echoed unchanged, for requests whose answer the tests do not
    // inspect.
    static DriverReply Ok(const DriverRequest& r) { return DriverReply{0, r.input}; }

    // Declared before driver_ because members are built in declaration order, and driver_'s
    // initializer reads root_.Root().
    kx2test::DeviceRootScope root_;
    kx2test::FakeDriver driver_;
    HALDeviceRecord record_;
};

TEST_F(CamDrvTest, QuadletReadRetriesAsTheDriversNeed) {
    struct Case {
        const char* name;
        std::vector<uint32_t> errors;
        HALResult result;
        size_t attempts;
        int minimumMs;
    };
    // A case's last error repeats for every later request, so {23} fails on every attempt. The
    // minimum times allow at least 50 ms before each retry: three retries take 150 ms and ten take
    // 500 ms. General failure is retried once and then given up with 21. "Device gone" and other
    // errors are not retried.
    const Case cases[] = {
        {"CRC three times then success", {23, 23, 23, 0}, 0, 4, 150},
        {"CRC eleven times", {23}, 21, 11, 500},
        {"general failure twice", {31, 31, 0}, 21, 2, 50},
        {"general failure once", {31, 0}, 0, 2, 50},
        {"device gone", {2}, 25, 1, 0},
        {"other error", {87}, 21, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new driver for each case, so that Requests counts only this case's attempts.
        kx2test::FakeDriver driver(root_.Root(), DeviceClass::kIeee1394Bus, "q");
        driver.Sequence(CAMDRV_IOCTL_ASYNC_READ, c.errors, ReadAnswer);
        std::snprintf(record_.devicePath, sizeof(record_.devicePath), "%s", driver.Path().c_str());
        // 0xDEAD is a sentinel that shows the output is left untouched when the read fails.
        uint32_t value = 0xDEAD;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(CamDrvReadQuadlet(&record_, 0xF0F00000, 0xFFFF, &value), c.result);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
        EXPECT_GE(ms, c.minimumMs);
        EXPECT_EQ(driver.Requests(CAMDRV_IOCTL_ASYNC_READ).size(), c.attempts);
        // 0x11223324 is ReadAnswer's word at the first payload offset: 0x11223300 + 36.
        EXPECT_EQ(value, c.result == 0 ? 0x11223324u : 0xDEADu);
    }
}

TEST_F(CamDrvTest, AsyncRequestsCarryTheRecordLayoutAndBusOrder) {
    driver_.On(CAMDRV_IOCTL_ASYNC_READ, ReadAnswer);
    driver_.On(CAMDRV_IOCTL_ASYNC_WRITE, Ok);
    uint32_t data[5] = {};
    // The request is a 40-byte header followed by the payload. The word at 4 is 1, the node
    // address is at 8, the 0xD001 argument at 12, the address at 16, and the byte count at 20 (5
    // quadlets × 4 = 20).
    ASSERT_EQ(CamDrvReadBlock(&record_, 0x1000, 0xD001, data, 5), 0);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(data[i], 0x11223324u + 4 * i);
    auto reads = driver_.Requests(CAMDRV_IOCTL_ASYNC_READ);
    ASSERT_EQ(reads.size(), 1u);
    const std::vector<uint8_t>& r = reads[0].input;
    ASSERT_EQ(r.size(), 40u + 4 * 5);
    EXPECT_EQ(kx2platform::LoadLe32(&r[4]), 1u);
    EXPECT_EQ(kx2platform::LoadLe16(&r[8]), 0xFFC2);
    EXPECT_EQ(kx2platform::LoadLe16(&r[12]), 0xD001);
    EXPECT_EQ(kx2platform::LoadLe32(&r[16]), 0x1000u);
    EXPECT_EQ(kx2platform::LoadLe32(&r[20]), 20u);

    // A quadlet write is 44 bytes, the 40-byte header plus one payload word stored most
    // significant byte first from byte 36.
    ASSERT_EQ(CamDrvWriteQuadlet(&record_, 0xF0F00614, 0xFFFF, 0x80000000, true), 0);
    auto writes = driver_.Requests(CAMDRV_IOCTL_ASYNC_WRITE);
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_EQ(writes[0].input.size(), 44u);
    EXPECT_EQ(kx2platform::LoadLe32(&writes[0].input[28]), 8u);
    EXPECT_EQ(writes[0].input[36], 0x80);  // most significant byte first
    EXPECT_EQ(writes[0].input[39], 0x00);
}

// Writes follow different rules from reads. CRC errors allow up to eleven attempts, general
// failure is not retried, and "device gone" gives 21 rather than 25.
TEST_F(CamDrvTest, BlockWriteReportsEveryFailure) {
    struct Case {
        const char* name;
        std::vector<uint32_t> errors;
        HALResult result;
        size_t attempts;
    };
    const Case cases[] = {
        {"success", {0}, 0, 1},
        {"CRC ten times then success", {23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 0}, 0, 11},
        {"CRC eleven times", {23}, 21, 11},
        {"general failure is a failure, not a success", {31}, 21, 1},
        {"device gone", {2}, 21, 1},
    };
    const uint32_t data[3] = {0x01020304, 0x05060708, 0x090A0B0C};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kx2test::FakeDriver driver(root_.Root(), DeviceClass::kIeee1394Bus, "w");
        driver.Sequence(CAMDRV_IOCTL_ASYNC_WRITE, c.errors, Ok);
        std::snprintf(record_.devicePath, sizeof(record_.devicePath), "%s", driver.Path().c_str());
        EXPECT_EQ(CamDrvWriteBlock(&record_, 0xFF000000, 0xD001, data, 3), c.result);
        auto writes = driver.Requests(CAMDRV_IOCTL_ASYNC_WRITE);
        ASSERT_EQ(writes.size(), c.attempts);
        // 52 = 40 + 3 × 4. Byte 36 is the first byte of 0x01020304 and byte 47 is the last byte of
        // 0x090A0B0C, so every quadlet goes out big-endian.
        ASSERT_EQ(writes[0].input.size(), 52u);
        EXPECT_EQ(writes[0].input[36], 0x01);
        EXPECT_EQ(writes[0].input[47], 0x0C);
    }
}

// A path with no socket behind it fails differently per call: 25 for reads and writes, 4 for
// configuration information, and 2 when the record itself is null.
TEST_F(CamDrvTest, UnopenableDeviceGivesTheOpenFailure) {
    std::snprintf(record_.devicePath, sizeof(record_.devicePath), "%s/none", root_.Root().c_str());
    uint32_t value = 0;
    EXPECT_EQ(CamDrvReadQuadlet(&record_, 0, 0xFFFF, &value), 25);
    EXPECT_EQ(CamDrvWriteBlock(&record_, 0, 0xFFFF, &value, 1), 25);
    EXPECT_EQ(CamDrvGetConfigInfo(&record_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr),
              4);
    EXPECT_EQ(CamDrvReadQuadlet(nullptr, 0, 0xFFFF, &value), 2);
}

TEST_F(CamDrvTest, ConfigInfoSizesOffsetsAndTexts) {
    struct Case {
        const char* name;
        std::vector<uint8_t> directory;
        uint32_t offset;
    };
    // Only a directory entry with key 0x40 yields an offset: its value 0x3C0000 × 4 = 0xF00000.
    // Any other key, or a directory whose length word is 0, leaves the offset at 0.
    const Case cases[] = {
        {"command base entry", {0x00, 0x04, 0x12, 0x34, 0x40, 0x3C, 0x00, 0x00}, 0xF00000},
        {"another key", {0x00, 0x04, 0x12, 0x34, 0x41, 0x3C, 0x00, 0x00}, 0},
        {"empty directory", {0x00, 0x00, 0x12, 0x34, 0x40, 0x3C, 0x00, 0x00}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kx2test::ConfigLeaves leaves;
        leaves.directory = c.directory;
        leaves.vendorLeaf = kx2test::TextLeaf("Acme Imaging");
        leaves.modelLeaf = kx2test::TextLeaf("Cam 1");
        driver_.On(CAMDRV_IOCTL_GET_CONFIG_INFO,
                   [leaves](const DriverRequest& r) { return kx2test::ConfigAnswer(r, leaves); });
        // The offset starts at 7 so the test can show that cases without the entry overwrite it
        // with 0.
        uint32_t offset = 7, vendorId = 0, unique = 0;
        uint32_t vendorLength = 0, modelLength = 0;
        // With null text buffers the call returns 23 and reports a length of leaf size minus 15.
        // The 28-byte "Acme Imaging" leaf gives 13 and the 20-byte "Cam 1" leaf gives 5.
        EXPECT_EQ(CamDrvGetConfigInfo(&record_, &offset, &vendorId, &unique, nullptr, nullptr,
                                      &vendorLength, &modelLength),
                  23);
        EXPECT_EQ(vendorLength, leaves.vendorLeaf.size() - 15);
        EXPECT_EQ(modelLength, leaves.modelLeaf.size() - 15);

        char vendor[512], model[512];
        // The second pass has 512-byte buffers, returns 0 and replaces the lengths with the plain
        // text lengths, 12 and 5.
        vendorLength = modelLength = 512;
        ASSERT_EQ(CamDrvGetConfigInfo(&record_, &offset, &vendorId, &unique, vendor, model,
                                      &vendorLength, &modelLength),
                  0);
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(vendorId, 0x0A4B58u);
        EXPECT_EQ(unique, 0x12345678u);
        EXPECT_STREQ(vendor, "Acme Imaging");
        EXPECT_STREQ(model, "Cam 1");
        EXPECT_EQ(vendorLength, 12u);
        EXPECT_EQ(modelLength, 5u);
        // Each request carries the record's node address.
        for (const auto& r : driver_.Requests(CAMDRV_IOCTL_GET_CONFIG_INFO)) {
            EXPECT_EQ(kx2platform::LoadLe16(&r.input[24]), 0xFFC2);
        }
    }
}

TEST_F(CamDrvTest, ConfigTextsAreBoundedAndShortLeavesRefused) {
    kx2test::ConfigLeaves leaves;
    // A 600-character vendor text is cut to 511 characters even though the buffer holds 600.
    leaves.vendorLeaf = kx2test::TextLeaf(std::string(600, 'V'));
    leaves.modelLeaf = kx2test::TextLeaf("M");
    // Captured by reference, so later reassignments of leaves.modelLeaf change what the driver
    // answers.
    driver_.On(CAMDRV_IOCTL_GET_CONFIG_INFO,
               [&leaves](const DriverRequest& r) { return kx2test::ConfigAnswer(r, leaves); });
    char vendor[600], model[8];
    std::memset(vendor, 'x', sizeof(vendor));
    // The length passed in, 4, limits the model copy, not the 8-byte array.
    uint32_t vendorLength = sizeof(vendor), modelLength = 4;
    ASSERT_EQ(CamDrvGetConfigInfo(&record_, nullptr, nullptr, nullptr, vendor, model, &vendorLength,
                                  &modelLength),
              0);
    EXPECT_EQ(std::strlen(vendor), 511u);
    EXPECT_EQ(vendorLength, 511u);
    EXPECT_STREQ(model, "M");

    // Four bytes hold "Mod" and its terminator, so "Model" is cut to three characters.
    uint32_t smallLength = 4;
    char small[4];
    leaves.modelLeaf = kx2test::TextLeaf("Model");
    ASSERT_EQ(CamDrvGetConfigInfo(&record_, nullptr, nullptr, nullptr, vendor, small, &vendorLength,
                                  &smallLength),
              0);
    EXPECT_STREQ(small, "Mod");

    // A leaf with no room for a text is refused rather than reported with a wrapped length.
    leaves.modelLeaf.assign(12, 0);
    // The header claims two quadlets, but the leaf is only the 12 bytes before the text, so no
    // text fits.
    kx2platform::StoreBe32(&leaves.modelLeaf[0], 2u << 16);
    uint32_t length = 0;
    EXPECT_EQ(CamDrvGetConfigInfo(&record_, nullptr, nullptr, nullptr, nullptr, nullptr, &length,
                                  &length),
              21);
}

TEST_F(CamDrvTest, ConfigInfoRepeatsFailedRequestsWithinOneBudget) {
    kx2test::ConfigLeaves leaves;
    leaves.vendorLeaf = kx2test::TextLeaf("V");
    leaves.modelLeaf = kx2test::TextLeaf("M");
    auto answer = [leaves](const DriverRequest& r) { return kx2test::ConfigAnswer(r, leaves); };
    // Two general failures and then success: the one call makes three requests and returns 23
    // because the text buffers are null.
    driver_.Sequence(CAMDRV_IOCTL_GET_CONFIG_INFO, {31, 31, 0}, answer);
    uint32_t l1 = 0, l2 = 0;
    EXPECT_EQ(CamDrvGetConfigInfo(&record_, nullptr, nullptr, nullptr, nullptr, nullptr, &l1, &l2),
              23);
    EXPECT_EQ(driver_.Requests(CAMDRV_IOCTL_GET_CONFIG_INFO).size(), 3u);

    kx2test::FakeDriver failing(root_.Root(), DeviceClass::kIeee1394Bus, "f");
    // A driver that always fails is asked 10 times in total before the call gives up with 21.
    failing.Sequence(CAMDRV_IOCTL_GET_CONFIG_INFO, {31}, answer);
    std::snprintf(record_.devicePath, sizeof(record_.devicePath), "%s", failing.Path().c_str());
    EXPECT_EQ(CamDrvGetConfigInfo(&record_, nullptr, nullptr, nullptr, nullptr, nullptr, &l1, &l2),
              21);
    EXPECT_EQ(failing.Requests(CAMDRV_IOCTL_GET_CONFIG_INFO).size(), 10u);
}

TEST_F(CamDrvTest, SpeedFlagsMapBothWays) {
    // Flags outside the known set, 0x40 and 0, map to S400.
    const std::pair<uint32_t, HALSpeed> answers[] = {
        {1, HALSpeed::S100},     {2, HALSpeed::S200},    {4, HALSpeed::S400},
        {8, HALSpeed::S800},     {16, HALSpeed::S1600},  {32, HALSpeed::S3200},
        {0x1000, HALSpeed::Usb}, {0x40, HALSpeed::S400}, {0, HALSpeed::S400},
    };
    for (const auto& [flag, speed] : answers) {
        SCOPED_TRACE(flag);
        // Uses an init-capture because C++17 lambdas cannot capture structured bindings.
        driver_.On(CAMDRV_IOCTL_GET_MAX_SPEED, [flag = flag](const DriverRequest& r) {
            return kx2test::FakeDriver::Echo(r, {{264, flag}});
        });
        HALSpeed got = HALSpeed::S100;
        ASSERT_EQ(CamDrvGetMaxSpeed(&record_, &got), 0);
        EXPECT_EQ(got, speed);
    }
    // The word at 264 of the query carries the record's node address.
    EXPECT_EQ(kx2platform::LoadLe32(&driver_.Requests(CAMDRV_IOCTL_GET_MAX_SPEED)[0].input[264]),
              0xFFC2u);

    driver_.On(CAMDRV_IOCTL_SET_SPEED, Ok);
    ASSERT_EQ(CamDrvSetSpeed(&record_, HALSpeed::S200), 0);
    auto sets = driver_.Requests(CAMDRV_IOCTL_SET_SPEED);
    ASSERT_EQ(sets.size(), 1u);
    // S200 goes out as 2 in the request's first word.
    EXPECT_EQ(kx2platform::LoadLe32(&sets[0].input[0]), 2u);
    // An out-of-range speed is rejected with 2 and sends nothing, as the request count of 1 below
    // confirms.
    EXPECT_EQ(CamDrvSetSpeed(&record_, HALSpeed(7)), 2);

    // A device path under this class folder makes SetSpeed return success without sending any
    // request.
    HALDeviceRecord skipped = record_;
    std::snprintf(skipped.devicePath, sizeof(skipped.devicePath),
                  "%s/{676C0E2A-314D-49C7-B131-30E1E416D189}/x", root_.Root().c_str());
    EXPECT_EQ(CamDrvSetSpeed(&skipped, HALSpeed::S400), 0);
    EXPECT_EQ(driver_.Requests(CAMDRV_IOCTL_SET_SPEED).size(), 1u);
}

TEST(CamDrvPathFilter, AllowsMakersUsbDevicesAndRefusesSynchronizers) {
    // Vendor and product matching ignores case. A camera_synchronizer name is refused unless it is
    // followed by a USB id of an allowed maker.
    const std::pair<const char*, bool> cases[] = {
        {"/dev/{03BD78D8}/usb#vid_f3a1&pid_0001#1", true},
        {"/dev/{03BD78D8}/USB#VID_F3A2&PID_0001#1", true},
        {"/dev/{03BD78D8}/usb#vid_1234&pid_0001#1", false},
        {"/dev/{B5EF701F}/1394bus#0", true},
        {"/dev/x/camera_synchronizer#1", false},
        {"/dev/x/camera_synchronizer#usb#vid_f3a1", true},
    };
    for (const auto& [path, allowed] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(CamDrvPathAllowed(path), allowed);
    }
    // Only the interface's name below the device root is judged.
    kx2test::DeviceRootScope root;
    root.Write("");
    const std::string fw = root.Root() + "/{B5EF701F}/1394bus#0";
    EXPECT_TRUE(CamDrvPathAllowed(fw.c_str()));
    // The new root's folder name contains "usb". The checks below show that this does not change
    // how the paths under it are judged.
    const std::string usbRoot = root.Folder() + "/usb-devices";
    std::ofstream(root.ConfigFile()) << "DeviceRoot=" << usbRoot << "\n";
    // Re-reads the settings so that the filter uses the DeviceRoot line just written.
    kx2platform::Settings::Instance().Reload();
    EXPECT_TRUE(CamDrvPathAllowed((usbRoot + "/{B5EF701F}/1394bus#0").c_str()));
    EXPECT_FALSE(CamDrvPathAllowed((usbRoot + "/{03BD78D8}/usb#vid_1234").c_str()));
}

TEST(CamDrvControllers, FindsTheLastControllerWithTheDeviceAsDirectChild) {
    kx2test::DeviceRootScope root;
    using kx2platform::DeviceTreeEntry;
    auto a = DeviceTreeEntry::Create(root.Root(), DeviceClass::kIeee1394HostSetup, "host0", "a",
                                     "1394\\CAM&1\\0001");
    auto b = DeviceTreeEntry::Create(root.Root(), DeviceClass::kIeee1394HostSetup, "host1", "b",
                                     "1394\\CAM&2\\0002");
    auto u = DeviceTreeEntry::Create(root.Root(), DeviceClass::kUsbHostSetup, "root0", "u",
                                     "USB\\VID_F3A1&PID_0001\\0003");
    // The instance id is matched without regard to case: "cam&2" finds host1 at index 1.
    EXPECT_EQ(CamDrvFindControllerIndex(HALDeviceKind::Ieee1394CameraA, "1394\\cam&2\\0002"), 1);
    EXPECT_EQ(CamDrvFindControllerIndex(HALDeviceKind::Ieee1394Imaging, "1394\\CAM&1\\0001"), 0);
    // A prefix of an instance id does not count as a match.
    EXPECT_EQ(CamDrvFindControllerIndex(HALDeviceKind::Ieee1394CameraA, "1394\\CAM&1\\000"), -1);
    EXPECT_EQ(CamDrvFindControllerIndex(HALDeviceKind::UsbCamera, "USB\\VID_F3A1&PID_0001\\0003"),
              0);
    // A USB kind searches only the USB host entries, and the bus kind finds no controller at all.
    EXPECT_EQ(CamDrvFindControllerIndex(HALDeviceKind::UsbCamera, "1394\\CAM&1\\0001"), -1);
    EXPECT_EQ(CamDrvFindControllerIndex(HALDeviceKind::Ieee1394Bus, "1394\\CAM&1\\0001"), -1);
}

}  // namespace

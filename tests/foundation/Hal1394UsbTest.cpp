// The 1394/USB hardware layer against scripted drivers: the generation check, the node tests of
// the camera enumeration, identifier texts, the node enumeration and the topology map.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "library/foundation/CameraConstants.h"
#include "library/foundation/Hal1394Usb.h"
#include "tests/foundation/FakeDriver.h"
#include "tests/platform/DeviceRootScope.h"

using namespace Korvex2;
using kx2platform::DriverReply;
using kx2platform::DriverRequest;

namespace {

// Owns sixteen record slots handed to the enumeration calls. `count` goes in as the list's
// capacity and comes back as the number filled. The destructor passes every slot to
// HAL_FreeDevice, including slots left null.
struct Records {
    std::vector<HALDeviceRecord*> list = std::vector<HALDeviceRecord*>(16, nullptr);
    uint32_t count = 16;
    ~Records() {
        for (auto* r : list) HAL_FreeDevice(r);
    }
    HALDeviceRecord& operator[](size_t i) { return *list[i]; }
};

// Answers a request with status 0 and echoes its input bytes back as the output.
DriverReply Ok(const DriverRequest& r) { return DriverReply{0, r.input}; }

// A kind-3 bus whose driver lists `nodes` (node numbers) with these names and ids.
struct BusScript {
    std::vector<uint16_t> nodes = {0};
    uint32_t vendorId = kx2shared::kMakerVendorId;
    std::string vendor = "Acme Imaging";
    std::string model = "Cam 1";
    uint32_t uniqueIdLow = 0x12AB34;
    // A nonzero value is returned as the pre-check status, with the request echoed.
    uint32_t precheckError = 0;
    // A nonzero value makes the camera test fail with this code and empty output; otherwise
    // `cameraTestAnswer` is echoed at byte 4.
    uint32_t cameraTestError = 0;
    uint32_t cameraTestAnswer = 1;
    uint32_t phyNodes = 0;  // nodes whose PHY register 0 answers
};

// Registers one handler per request on `driver`. Handlers capture copies of `s`, so changing `s`
// after this call has no effect.
void Script(kx2test::FakeDriver& driver, const BusScript& s) {
    driver.On(CAMDRV_IOCTL_GET_NODE_ADDRESS, [s](const DriverRequest& r) {
        // The node index sits little-endian at bytes 4–5. An index past the list gets status 259,
        // which is how this fake ends the driver's list.
        uint32_t index = kx2platform::LoadLe16(&r.input[4]);
        if (index >= s.nodes.size()) return DriverReply{259, {}};
        DriverReply reply{0, r.input};
        // Node numbers go into the low bits of a 0xFFC0 address; node 2, for example, becomes
        // 0xFFC2.
        kx2platform::StoreLe16(&reply.output[4], uint16_t(0xFFC0 | s.nodes[index]));
        return reply;
    });
    kx2test::ConfigLeaves leaves;
    leaves.vendorId = s.vendorId;
    leaves.uniqueIdLow = s.uniqueIdLow;
    leaves.vendorLeaf = kx2test::TextLeaf(s.vendor);
    leaves.modelLeaf = kx2test::TextLeaf(s.model);
    driver.On(CAMDRV_IOCTL_GET_CONFIG_INFO,
              [leaves](const DriverRequest& r) { return kx2test::ConfigAnswer(r, leaves); });
    driver.On(CAMDRV_IOCTL_NODE_PRECHECK, [s](const DriverRequest& r) {
        return DriverReply{s.precheckError, r.input};
    });
    driver.On(CAMDRV_IOCTL_NODE_CAMERA_TEST, [s](const DriverRequest& r) {
        if (s.cameraTestError != 0) return DriverReply{s.cameraTestError, {}};
        return kx2test::FakeDriver::Echo(r, {{4, s.cameraTestAnswer}});
    });
    driver.On(CAMDRV_IOCTL_GET_BUS_IDS, [](const DriverRequest&) {
        // Bus-identity reply of three words: word 0 is 3, word 1 is 7, and word 2 stays zero. The
        // expected hostIndex 3 and interfaceIndex 7 below come from these two words.
        DriverReply reply{0, std::vector<uint8_t>(12, 0)};
        kx2platform::StoreLe32(&reply.output[0], 3);
        kx2platform::StoreLe32(&reply.output[4], 7);
        return reply;
    });
    driver.On(CAMDRV_IOCTL_READ_PHY, [s](const DriverRequest& r) {
        // The PHY read names its node in the low six bits of the 16-bit field at byte 16. Nodes
        // below `phyNodes` answer and the rest fail with 121; with `phyNodes` 0, no node answers.
        uint32_t node = kx2platform::LoadLe16(&r.input[16]) & 0x3F;
        if (node >= s.phyNodes) return DriverReply{121, {}};
        return Ok(r);
    });
}

// Each FakeDriver is placed under the device root that `root_` provides.
class Hal1394UsbTest : public ::testing::Test {
  protected:
    kx2test::DeviceRootScope root_;
};

TEST_F(Hal1394UsbTest, RegisterAccessChecksTheBusGeneration) {
    struct Case {
        const char* name;
        std::vector<uint32_t> generations;  // answers to the two generation readings
        uint32_t generationError;
        HALResult result;
        bool valueWritten;
    };
    // Reading the table: a changed generation (4 then 5) returns 31 but still writes the value.
    // Generation status 1 is accepted as 0. Status 31 from the query returns 21 and leaves the
    // value untouched.
    const Case cases[] = {
        {"unchanged", {4, 4}, 0, 0, true},
        {"bus reset during the read", {4, 5}, 0, 31, true},
        {"driver without generation request", {0, 0}, 1, 0, true},
        {"generation query fails", {0, 0}, 31, 21, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kx2test::FakeDriver driver(root_.Root(), DeviceClass::kIeee1394CameraA, "cam");
        // The counter sits behind a shared_ptr so every copy of the handler sees the same turn.
        // The first reading gets generations[0] and every later reading gets generations[1].
        auto turn = std::make_shared<size_t>(0);
        driver.On(CAMDRV_IOCTL_GET_GENERATION, [c, turn](const DriverRequest&) {
            if (c.generationError != 0) return DriverReply{c.generationError, {}};
            DriverReply reply{0, std::vector<uint8_t>(4, 0)};
            kx2platform::StoreLe32(&reply.output[0], c.generations[std::min<size_t>(*turn, 1)]);
            ++*turn;
            return reply;
        });
        driver.On(CAMDRV_IOCTL_ASYNC_READ, [](const DriverRequest& r) {
            DriverReply reply{0, r.input};
            // The quadlet is placed big-endian at byte 36 of the echoed request.
            kx2platform::StoreBe32(&reply.output[36], 0xCAFE0001);
            return reply;
        });
        HALDeviceRecord record;
        // The record reaches the scripted driver only through this path.
        std::snprintf(record.devicePath, sizeof(record.devicePath), "%s", driver.Path().c_str());
        uint32_t value = 0;
        EXPECT_EQ(HAL_1394ReadQuadlet(&record, 0xF0F00000, 0xFFFF, &value), c.result);
        EXPECT_EQ(value, c.valueWritten ? 0xCAFE0001u : 0u);
        // USB runs the request alone.
        value = 0;
        // The USB read is expected to succeed in every case, including those where the 1394 read
        // fails on the generation.
        EXPECT_EQ(HAL_UsbReadQuadlet(&record, 0xF0F00000, 0xFFFF, &value), 0);
        EXPECT_EQ(value, 0xCAFE0001u);
    }
    // A record with no device path is refused with 2.
    HALDeviceRecord empty;
    uint32_t value;
    EXPECT_EQ(HAL_1394ReadQuadlet(&empty, 0, 0xFFFF, &value), 2);
}

TEST_F(Hal1394UsbTest, NodeTestsDecideWhichBusNodesAreCameras) {
    const uint32_t maker = kx2shared::kMakerVendorId;
    struct Case {
        const char* name;
        uint32_t vendorId, precheckError, testError, testAnswer;
        HALResult result;
        uint32_t listed;
    };
    // Reading the table: when the camera test works, its answer decides, whatever the vendor. When
    // either the pre-check or the camera test fails, only a node whose vendor id is the maker's is
    // listed.
    const Case cases[] = {
        {"camera test says camera", 0xABCDEF, 0, 0, 1, 0, 1},
        {"camera test says no", maker, 0, 0, 0, 0, 0},
        {"no camera test, maker's node", maker, 0, 1, 0, 0, 1},
        {"no camera test, other vendor", 0xABCDEF, 0, 1, 0, 0, 0},
        {"no pre-check, other vendor", 0xABCDEF, 1, 0, 1, 0, 0},
        {"no pre-check, maker's node", maker, 1, 0, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kx2test::FakeDriver bus(root_.Root(), DeviceClass::kIeee1394Bus, "bus0");
        BusScript s;
        s.vendorId = c.vendorId;
        s.precheckError = c.precheckError;
        s.cameraTestError = c.testError;
        s.cameraTestAnswer = c.testAnswer;
        Script(bus, s);
        Records records;
        records.count = 16;
        ASSERT_EQ(HAL_1394EnumerateCameras(records.list.data(), &records.count), c.result);
        if (c.result == 0) {
            EXPECT_EQ(records.count, c.listed);
        }
    }
}

// Vendor 0xABCDEF on node 1. The camera test answers 1 by default, so the node is listed.
TEST_F(Hal1394UsbTest, BusNodeRecordsCarryTheIdentifierText) {
    kx2test::FakeDriver bus(root_.Root(), DeviceClass::kIeee1394Bus, "bus0");
    BusScript s;
    s.vendorId = 0xABCDEF;
    s.nodes = {1};
    Script(bus, s);
    Records records;
    ASSERT_EQ(HAL_1394EnumerateCameras(records.list.data(), &records.count), 0);
    ASSERT_EQ(records.count, 1u);
    // Expected text: vendor and model in upper case with spaces turned into underscores, joined by
    // '&'. Then the vendor id as eight hex digits (00ABCDEF) followed by uniqueIdLow as eight hex
    // digits (0012AB34).
    EXPECT_STREQ(records[0].deviceId, "ACME_IMAGING&CAM_1&00ABCDEF0012AB34");
    EXPECT_EQ(records[0].kind, HALDeviceKind::Ieee1394Bus);
    // 0xFFC0 | node 1.
    EXPECT_EQ(records[0].nodeAddress, 0xFFC1);
    EXPECT_EQ(records[0].interfaceIndex, 0u);
    // Word 0 of the scripted bus identity.
    EXPECT_EQ(records[0].hostIndex, 3u);
    EXPECT_EQ(records[0].bandwidthAllocation, 1);
    EXPECT_STREQ(records[0].devicePath, bus.Path().c_str());

    // A full list keeps what fits.
    Records none;
    // A capacity of zero still succeeds, with nothing listed.
    none.count = 0;
    ASSERT_EQ(HAL_1394EnumerateCameras(none.list.data(), &none.count), 0);
    EXPECT_EQ(none.count, 0u);
}

// The driver lists nodes 0 and 2, while PHY register 0 answers for nodes 0–4. The records hold the
// nodes the driver left out, highest first: 4, 3, 1.
TEST_F(Hal1394UsbTest, NodeEnumerationFillsTheGapsOfTheDriversNodeList) {
    kx2test::FakeDriver bus(root_.Root(), DeviceClass::kIeee1394Bus, "bus0");
    BusScript s;
    s.nodes = {0, 2};
    s.phyNodes = 5;
    Script(bus, s);
    Records records;
    records.count = 8;
    ASSERT_EQ(HAL_1394EnumerateNodes(records.list.data(), &records.count), 0);
    ASSERT_EQ(records.count, 3u);
    // Node 4 on bus 0x3FF, carrying interface 7 and host 3 from the two bus-identity words.
    EXPECT_EQ(records[0].nodeAddress, MakeNodeAddress(0x3FF, 4));
    EXPECT_EQ(records[0].interfaceIndex, 7u);
    EXPECT_EQ(records[0].hostIndex, 3u);
    EXPECT_EQ(NodeNumberOf(records[1].nodeAddress), 3);
    EXPECT_EQ(NodeNumberOf(records[2].nodeAddress), 1);
    EXPECT_EQ(BusNumberOf(records[1].nodeAddress), 3);  // bus number from bus-identity word 1

    // The PHY walk stops before the list's last slot.
    Records small;
    // With room for three records, the first record is node 1 rather than node 4 as in the full
    // run above.
    small.count = 3;
    ASSERT_EQ(HAL_1394EnumerateNodes(small.list.data(), &small.count), 0);
    ASSERT_GE(small.count, 1u);
    EXPECT_EQ(NodeNumberOf(small[0].nodeAddress), 1);
}

// The scripted node list is replaced below with a handler that answers 0xFFC5 for every index and
// never returns 259.
TEST_F(Hal1394UsbTest, NodeWalksStopAtTheLargestBus) {
    kx2test::FakeDriver bus(root_.Root(), DeviceClass::kIeee1394Bus, "bus0");
    BusScript s;
    s.nodes.clear();
    for (uint16_t n = 0; n < 64; ++n) s.nodes.push_back(n);
    Script(bus, s);
    bus.On(CAMDRV_IOCTL_GET_NODE_ADDRESS, [](const DriverRequest& r) {
        return kx2test::FakeDriver::Echo(r, {{4, 0xFFC5}});  // a driver that never ends its list
    });
    Records records;
    // The new slots are null. The list is made larger than HalLimits::kMaxNodes so that only the
    // node limit can stop the walk.
    records.list.resize(128);
    records.count = 128;
    ASSERT_EQ(HAL_1394EnumerateCameras(records.list.data(), &records.count), 0);
    EXPECT_EQ(records.count, HalLimits::kMaxNodes);
    // Exactly one address request per node up to the limit, so the walk stops by count rather than
    // by a driver status.
    EXPECT_EQ(bus.Requests(CAMDRV_IOCTL_GET_NODE_ADDRESS).size(), HalLimits::kMaxNodes);
}

TEST_F(Hal1394UsbTest, TopologyMapCopiesSelfIdsAndReportsFailures) {
    kx2test::FakeDriver bus(root_.Root(), DeviceClass::kIeee1394Bus, "bus0");
    // Both values sit behind shared_ptrs so the test can change the reply after the handler is
    // registered.
    auto selfIds = std::make_shared<uint32_t>(3);
    auto status = std::make_shared<uint32_t>(0);
    bus.On(CAMDRV_IOCTL_GET_HOST_INFO, [selfIds, status](const DriverRequest& r) {
        DriverReply reply{0, r.input};
        kx2platform::StoreLe32(&reply.output[0], *status);
        // Host-info reply: status word at byte 0, self-id count big-endian at byte 34, then
        // self-ids as big-endian quadlets from byte 36. Self-id i is 0x80000000 | i<<24, so id 1
        // is 0x81000000.
        kx2platform::StoreBe16(&reply.output[34], uint16_t(*selfIds));
        for (uint32_t i = 0; i < *selfIds && 36 + 4 * i + 4 <= reply.output.size(); ++i) {
            kx2platform::StoreBe32(&reply.output[36 + 4 * i], 0x80000000u | i << 24);
        }
        return reply;
    });
    HALDeviceRecord record;
    std::snprintf(record.devicePath, sizeof(record.devicePath), "%s", bus.Path().c_str());
    record.nodeAddress = 0xFFC2;
    record.hostIndex = 5;
    uint32_t node = 0, host = 0, count = 0;
    // A null id buffer asks only for the count. The node is the low bits of 0xFFC2 and the host
    // comes from record.hostIndex.
    ASSERT_EQ(HAL_1394GetTopologyMap(&record, &node, &host, &count, nullptr), 0);
    EXPECT_EQ(node, 2u);
    EXPECT_EQ(host, 5u);
    EXPECT_EQ(count, 3u);
    // The request buffer is 1072 bytes, leaving (1072 − 36) / 4 = 259 quadlets for self-ids.
    EXPECT_EQ(bus.Requests(CAMDRV_IOCTL_GET_HOST_INFO)[0].input.size(), 1072u);

    uint32_t ids[3] = {};
    count = 2;
    // Room for two ids but three present: the call returns 23 and sets `count` to the number
    // needed.
    EXPECT_EQ(HAL_1394GetTopologyMap(&record, &node, &host, &count, ids), 23);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(HAL_1394GetTopologyMap(&record, &node, &host, &count, ids), 0);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(ids);
    // Byte 4 is the first byte of id 1, so the ids keep their big-endian wire order in memory.
    EXPECT_EQ(bytes[4], 0x81);  // bus order kept
    EXPECT_EQ(bytes[8], 0x82);

    *selfIds = 300;  // more than the area holds
    count = 7;
    EXPECT_EQ(HAL_1394GetTopologyMap(&record, &node, &host, &count, nullptr), 1);
    EXPECT_EQ(count, 7u);
    *selfIds = 3;
    *status = 1;  // the host gave no answer
    EXPECT_EQ(HAL_1394GetTopologyMap(&record, &node, &host, &count, nullptr), 1);
    EXPECT_EQ(count, 7u);
    // A null node output is refused with 2.
    EXPECT_EQ(HAL_1394GetTopologyMap(&record, nullptr, &host, &count, nullptr), 2);
}

TEST_F(Hal1394UsbTest, MissingClassFoldersAreEmptyAndUnreadableOnesFail) {
    // With no class folders under the root, enumeration succeeds and lists nothing.
    Records records;
    EXPECT_EQ(HAL_1394EnumerateCameras(records.list.data(), &records.count), 0);
    EXPECT_EQ(records.count, 0u);
    // A class entry that is not a folder cannot be listed.
    std::string path = root_.Root();
    // A plain file is created where the USB camera class folder would be.
    ASSERT_EQ(
        system(("mkdir -p '" + path + "' && touch '" + path + "/" + DeviceClass::kUsbCamera + "'")
                   .c_str()),
        0);
    records.count = 16;
    // Listing it fails with 4, and `count` keeps its input value.
    EXPECT_EQ(HAL_UsbEnumerateCameras(records.list.data(), &records.count), 4);
    EXPECT_EQ(records.count, 16u);
}

}  // namespace

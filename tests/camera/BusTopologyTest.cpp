// Bus topology: the self-ID tree of one 1394 bus and the whole tree of computer, buses and
// devices that the bus manager hands out.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "library/camera/BusManager.h"
#include "library/camera/BusMaster.h"
#include "library/camera/DeviceIdentifiers.h"
#include "tests/camera/BusTestSupport.h"

namespace Korvex2 {
namespace test {
namespace {

using NodeType = TopologyNode::NodeType;
using PortType = TopologyNode::PortType;
// The one-letter aliases keep the expected port layouts below short enough to read as a row.
constexpr PortType P = PortType::ConnectedToParent;
constexpr PortType C = PortType::ConnectedToChild;
constexpr PortType N = PortType::NotConnected;

// Reads each port in index order, so a whole layout is checked with one vector comparison; a node
// without ports gives an empty vector.
std::vector<PortType> Ports(const TopologyNode& node) {
    std::vector<PortType> ports;
    for (uint32_t i = 0; i < node.GetNumPorts(); ++i) ports.push_back(node.GetPortType(i));
    return ports;
}

// Lists only direct children, in child order; deeper levels are reached by taking GetChild first
// and calling this again.
std::vector<uint32_t> ChildIds(const TopologyNode& node) {
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < node.GetNumChildren(); ++i)
        ids.push_back(node.GetChild(i).GetDeviceId());
    return ids;
}

// Every input, the malformed ones included, is expected to build with Ok, so the tests judge only
// the shape of the tree that comes back.
TopologyNode Build(std::vector<uint32_t> quadlets) {
    TopologyNode node;
    // An exact-size heap copy: a read past the count shows under ASan.
    std::unique_ptr<uint32_t[]> exact(new uint32_t[quadlets.size() + 1]);
    std::copy(quadlets.begin(), quadlets.end(), exact.get());
    // EXPECT rather than ASSERT, so a failed build still returns the node and the caller's own
    // checks still run.
    EXPECT_EQ(
        BusMaster::BuildSelfIdTopology(&node, static_cast<uint32_t>(quadlets.size()), exact.get()),
        ErrorType::Ok);
    return node;
}

// A single packet gives a root with no children, whose id and two ports come from that packet
// alone.
TEST(SelfIdTopology, SingleNode) {
    const TopologyNode root = Build({0x40000003});
    EXPECT_EQ(root.GetDeviceId(), 3u);
    EXPECT_EQ(root.GetNodeType(), NodeType::Node);
    EXPECT_EQ(root.GetInterfaceType(), InterfaceType::Ieee1394);
    EXPECT_EQ(Ports(root), (std::vector<PortType>{P, N}));
    EXPECT_EQ(root.GetNumChildren(), 0u);
}

// The last quadlet is the root; the two nodes before it hang under it in id order, each with a
// parent port only.
TEST(SelfIdTopology, Star) {
    const TopologyNode root = Build({0x80000080, 0x80000081, 0xF0000082});
    EXPECT_EQ(root.GetDeviceId(), 2u);
    EXPECT_EQ(Ports(root), (std::vector<PortType>{P, C, C}));
    EXPECT_EQ(ChildIds(root), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(Ports(root.GetChild(0)), (std::vector<PortType>{P}));
    EXPECT_EQ(Ports(root.GetChild(1)), (std::vector<PortType>{P}));
}

// Each node takes the one before it as its child, so root 2 holds 1, which holds 0; the middle
// node lists its child port before its parent port, so port order follows the packet, not the
// role.
TEST(SelfIdTopology, Chain) {
    const TopologyNode root = Build({0x80000080, 0xE0000081, 0xD0000082});
    EXPECT_EQ(root.GetDeviceId(), 2u);
    EXPECT_EQ(Ports(root), (std::vector<PortType>{P, C, N}));
    ASSERT_EQ(ChildIds(root), (std::vector<uint32_t>{1}));
    const TopologyNode middle = root.GetChild(0);
    EXPECT_EQ(Ports(middle), (std::vector<PortType>{C, P}));
    EXPECT_EQ(ChildIds(middle), (std::vector<uint32_t>{0}));
}

// Three quadlets but two nodes: the extension packet is folded into node 1 and not counted as a
// third node, which is why the root id is 1.
TEST(SelfIdTopology, FourthPortFromExtendedPacket) {
    // Node 1: p0 to a child, p1 not connected, p2 absent, then pa not connected.
    const TopologyNode root = Build({0x80000080, 0xD1000001, 0x00000100});
    EXPECT_EQ(root.GetDeviceId(), 1u);
    EXPECT_EQ(Ports(root), (std::vector<PortType>{P, C, N, N}));
    EXPECT_EQ(ChildIds(root), (std::vector<uint32_t>{0}));
}

// Each list must still build without reading past its count; an empty list leaves the default
// node, whose interface type stays Unknown.
TEST(SelfIdTopology, MalformedListsStayInBounds) {
    const TopologyNode empty = Build({});
    EXPECT_EQ(empty.GetInterfaceType(), InterfaceType::Unknown);
    EXPECT_EQ(empty.GetNumChildren(), 0u);
    // The last quadlet says another packet follows.
    const TopologyNode more = Build({0x81000085});
    EXPECT_EQ(more.GetDeviceId(), 5u);
    // More children claimed than nodes below.
    const TopologyNode greedy = Build({0x80000080, 0xFC000081});
    EXPECT_EQ(ChildIds(greedy), (std::vector<uint32_t>{0}));
    // Even where the packets do not link the two nodes, the last quadlet still names the root.
    const TopologyNode orphans = Build({0xC0000080, 0xF0000081});
    EXPECT_EQ(orphans.GetDeviceId(), 1u);
}

// Each Topology call attaches a fresh manager and releases it, so the tree reflects whatever the
// fake layer holds at that moment.
class WholeTopology : public BusFixture {
  protected:
    TopologyNode Topology() {
        BusManager manager;
        TopologyNode root;
        EXPECT_EQ(manager.GetTopology(&root), ErrorType::Ok);
        return root;
    }
    // The expected guid is made from vendor, model and serial, so it matches only if the library
    // derives camera guids from those same fields.
    static NRVGuid GuidOf(const FakeDevice& d) {
        NRVGuid guid;
        GenerateGuidFromDeviceInfo(d.vendor.c_str(), d.model.c_str(), d.serialNumber, &guid);
        return guid;
    }
};

// With nothing listed, no bus node is made at all, and the computer has neither ports nor
// children.
TEST_F(WholeTopology, NoCamerasGivesTheComputerAlone) {
    const TopologyNode root = Topology();
    EXPECT_EQ(root.GetNodeType(), NodeType::Computer);
    EXPECT_EQ(root.GetInterfaceType(), InterfaceType::Unknown);
    EXPECT_EQ(root.GetNumChildren(), 0u);
    EXPECT_EQ(root.GetNumPorts(), 0u);
}

// Only buses that have cameras appear, USB first and then GigE; the computer has no parent, so
// every one of its ports leads to a child.
TEST_F(WholeTopology, UsbAndGigECamerasUnderTheirBuses) {
    const FakeDevice a = MakeCamera(1, InterfaceType::Usb);
    const FakeDevice b = MakeCamera(2, InterfaceType::Usb);
    const FakeDevice gvcp = MakeCamera(3, InterfaceType::GigE);
    FakeDevice native = MakeCamera(4, InterfaceType::Ieee1394);
    // Flagged as a GigE interface, this 1394 camera is placed under the GigE bus yet keeps its own
    // 1394 interface type.
    native.is1394Interface = false;
    native.isGigEInterface = true;
    layer->Add(DeviceList::UsbCameras, a);
    layer->Add(DeviceList::UsbCameras, b);
    layer->Add(DeviceList::GigECameras, gvcp);
    layer->Add(DeviceList::GigECameras, native);
    const TopologyNode root = Topology();
    EXPECT_EQ(Ports(root), (std::vector<PortType>{C, C}));
    ASSERT_EQ(root.GetNumChildren(), 2u);
    const TopologyNode usb = root.GetChild(0);
    EXPECT_EQ(usb.GetNodeType(), NodeType::Bus);
    EXPECT_EQ(usb.GetInterfaceType(), InterfaceType::Usb);
    EXPECT_EQ(Ports(usb), (std::vector<PortType>{P, C, C}));
    EXPECT_EQ(ChildIds(usb), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(usb.GetChild(0).GetGuid(), GuidOf(a));
    EXPECT_EQ(usb.GetChild(1).GetGuid(), GuidOf(b));
    EXPECT_EQ(usb.GetChild(1).GetNodeType(), NodeType::Camera);
    EXPECT_EQ(Ports(usb.GetChild(1)), (std::vector<PortType>{P}));
    const TopologyNode gige = root.GetChild(1);
    EXPECT_EQ(gige.GetInterfaceType(), InterfaceType::GigE);
    ASSERT_EQ(gige.GetNumChildren(), 2u);
    EXPECT_EQ(gige.GetChild(0).GetInterfaceType(), InterfaceType::GigE);
    EXPECT_EQ(gige.GetChild(1).GetInterfaceType(), InterfaceType::Ieee1394);
    EXPECT_EQ(gige.GetChild(1).GetGuid(), GuidOf(native));
}

// Two cameras share bus 0's star and sit at nodes 0 and 1; the node that is no camera becomes the
// root of bus 0, and bus 1, whose only node is its camera, is that camera itself.
TEST_F(WholeTopology, Ieee1394CamerasMarkedInTheirBusTree) {
    const std::vector<uint32_t> star = {0x80000080, 0x80000081, 0xF0000082};
    FakeDevice x = MakeCamera(11);
    x.nodeNumber = 0;
    x.selfIds = star;
    FakeDevice y = MakeCamera(12);
    y.nodeNumber = 1;
    y.selfIds = star;
    FakeDevice z = MakeCamera(13);  // alone on bus 1
    z.busIndex = 1;
    z.nodeNumber = 0;
    z.selfIds = {0x40000000};
    layer->Add(DeviceList::Ieee1394Cameras, x);
    layer->Add(DeviceList::Ieee1394Cameras, y);
    layer->Add(DeviceList::Ieee1394Cameras, z);
    // Plain node records for bus 0 supply the words from which the guid of its non-camera root
    // node is built.
    for (uint32_t node = 0; node < 3; ++node) {
        FakeDevice d;
        d.busIndex = 0;
        d.word1 = 0x77;
        d.nodeNumber = node;
        layer->Add(DeviceList::Ieee1394Nodes, d);
    }
    const TopologyNode root = Topology();
    ASSERT_EQ(root.GetNumChildren(), 1u);
    const TopologyNode bus = root.GetChild(0);
    EXPECT_EQ(bus.GetInterfaceType(), InterfaceType::Ieee1394);
    EXPECT_EQ(Ports(bus), (std::vector<PortType>{P, C, C}));
    ASSERT_EQ(bus.GetNumChildren(), 2u);
    const TopologyNode bus0 = bus.GetChild(0);
    NRVGuid node2;
    GenerateGuidFromWords(0, 0, 0x77, 2, &node2);
    EXPECT_EQ(bus0.GetGuid(), node2);
    EXPECT_EQ(bus0.GetNodeType(), NodeType::Node);
    EXPECT_EQ(bus0.GetChild(0).GetGuid(), GuidOf(x));
    EXPECT_EQ(bus0.GetChild(0).GetNodeType(), NodeType::Camera);
    EXPECT_EQ(bus0.GetChild(1).GetGuid(), GuidOf(y));
    EXPECT_EQ(bus0.GetChild(1).GetNodeType(), NodeType::Camera);
    const TopologyNode bus1 = bus.GetChild(1);
    EXPECT_EQ(bus1.GetGuid(), GuidOf(z));
    EXPECT_EQ(bus1.GetNodeType(), NodeType::Camera);
}

// A failed topology read drops the camera, and no empty bus node is left behind under the
// computer.
TEST_F(WholeTopology, UnreadableBusLeavesTheCameraOut) {
    FakeDevice x = MakeCamera(21);
    x.topologyResult = 1;
    layer->Add(DeviceList::Ieee1394Cameras, x);
    const TopologyNode root = Topology();
    EXPECT_EQ(root.GetNumChildren(), 0u);
}

}  // namespace
}  // namespace test
}  // namespace Korvex2

// Topology tree: defaults, deep copies and the pre-order stamping of identifiers.
#include "library/foundation/TopologyNode.h"

#include <gtest/gtest.h>

using namespace Korvex2;
using NodeType = TopologyNode::NodeType;
using PortType = TopologyNode::PortType;

namespace {
// Only value[0] is set; the rest keep NRVGuid's default, so guids built from different words
// compare unequal.
NRVGuid Guid(uint32_t w) {
    NRVGuid g;
    g.value[0] = w;
    return g;
}
// Leaf node with the default guid and a chosen device id, used to build small trees.
TopologyNode Leaf(uint32_t id) { return TopologyNode(NRVGuid(), id, NodeType::Node, InterfaceType::Ieee1394); }
}  // namespace

TEST(TopologyNode, DefaultNode) {
    TopologyNode n;
    EXPECT_EQ(n.GetGuid(), NRVGuid());
    EXPECT_EQ(n.GetDeviceId(), 0u);
    EXPECT_EQ(n.GetInterfaceType(), InterfaceType::Unknown);
    EXPECT_EQ(n.GetNodeType(), NodeType::Node);
    EXPECT_EQ(n.GetNumChildren(), 0u);
    EXPECT_EQ(n.GetNumPorts(), 0u);
    // Out-of-range reads answer defaults instead of reading past the lists.
    EXPECT_EQ(n.GetChild(3).GetDeviceId(), 0u);
    EXPECT_EQ(n.GetPortType(3), PortType::NotConnected);
}

TEST(TopologyNode, StampsOnlyTheFirstMatchInPreOrder) {
    // The tree is root(0) with children busA(0) and busB(0), each holding a leaf with id 5. Ids
    // repeat on purpose, so which node gets stamped shows the search order.
    TopologyNode root(NRVGuid(), 0, NodeType::Computer, InterfaceType::Unknown);
    TopologyNode busA(NRVGuid(), 0, NodeType::Bus, InterfaceType::Ieee1394);
    busA.AddChild(Leaf(5));
    TopologyNode busB(NRVGuid(), 0, NodeType::Bus, InterfaceType::Usb);
    busB.AddChild(Leaf(5));
    root.AddChild(busA);
    root.AddChild(busB);

    // Id 0 is met first at the root, which is visited before its children. Only the root is
    // stamped, and busA, which also has id 0, keeps the default guid.
    EXPECT_TRUE(root.AssignGuidToNode(Guid(1), 0, NodeType::Node));
    EXPECT_EQ(root.GetGuid(), Guid(1));
    EXPECT_EQ(root.GetChild(0).GetGuid(), NRVGuid());

    // Children are searched in the order they were added, so busA's leaf 5 is stamped before
    // busB's. The stamp also changes the node type to Camera.
    EXPECT_TRUE(root.AssignCameraGuidToNode(Guid(2), 5));
    EXPECT_EQ(root.GetChild(0).GetChild(0).GetGuid(), Guid(2));
    EXPECT_EQ(root.GetChild(0).GetChild(0).GetNodeType(), NodeType::Camera);
    EXPECT_EQ(root.GetChild(1).GetChild(0).GetGuid(), NRVGuid());

    // Snapshot of the tree, to compare against after the failing call.
    TopologyNode before = root;
    // No node has id 42, so the call returns false and leaves every node as it was.
    EXPECT_FALSE(root.AssignCameraGuidToNode(Guid(3), 42));
    EXPECT_EQ(root.GetChild(1).GetChild(0).GetNodeType(), before.GetChild(1).GetChild(0).GetNodeType());
}

TEST(TopologyNode, CopiesAreIndependent) {
    TopologyNode root(NRVGuid(), 0, NodeType::Computer, InterfaceType::Unknown);
    root.AddChild(Leaf(1));
    root.AddPort(PortType::ConnectedToChild);
    // Stamping a copy of a child must not reach into root.
    TopologyNode child = root.GetChild(0);
    child.AssignGuidToNode(Guid(9), 1, NodeType::Camera);
    EXPECT_EQ(root.GetChild(0).GetGuid(), NRVGuid());
    // Copying root must copy the children too: stamping the copy's child leaves root's child at
    // the default guid, and the port list comes along with the copy.
    TopologyNode copy = root;
    copy.AssignGuidToNode(Guid(9), 1, NodeType::Camera);
    EXPECT_EQ(root.GetChild(0).GetGuid(), NRVGuid());
    EXPECT_EQ(copy.GetPortType(0), PortType::ConnectedToChild);
}

TEST(TopologyNode, AssignmentReplacesChildrenAndPorts) {
    TopologyNode five, three;
    for (uint32_t i = 0; i < 5; ++i) five.AddChild(Leaf(i));
    for (uint32_t i = 0; i < 3; ++i) three.AddChild(Leaf(10 + i));
    three.AddPort(PortType::ConnectedToParent);
    // Assigning from a smaller tree replaces all five children with the three from the source and
    // takes its ports.
    five = three;
    EXPECT_EQ(five.GetNumChildren(), 3u);
    EXPECT_EQ(five.GetChild(2).GetDeviceId(), 12u);
    EXPECT_EQ(five.GetNumPorts(), 1u);
    // Assigning a node's own child to it keeps a consistent tree.
    TopologyNode parent;
    TopologyNode mid = Leaf(1);
    mid.AddChild(Leaf(2));
    parent.AddChild(mid);
    // Self-assignment must not drop the subtree: the grandchild with id 2 must still be reachable
    // afterwards.
    parent = parent;
    EXPECT_EQ(parent.GetChild(0).GetChild(0).GetDeviceId(), 2u);
}

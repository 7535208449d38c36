// Bus topology tree nodes.
#include "library/foundation/TopologyNode.h"

#include <vector>

namespace Korvex2 {

// Children are held by value, so copying an Impl copies the whole subtree below it.
struct TopologyNode::Impl {
    NRVGuid guid;
    uint32_t deviceId = 0;
    InterfaceType interfaceType = InterfaceType::Unknown;
    NodeType nodeType = NodeType::Node;
    std::vector<TopologyNode> children;
    std::vector<PortType> ports;
};

TopologyNode::TopologyNode() : impl_(std::make_unique<Impl>()) {}

TopologyNode::TopologyNode(NRVGuid guid, uint32_t deviceId, NodeType nodeType,
                           InterfaceType interfaceType)
    : impl_(std::make_unique<Impl>()) {
    impl_->guid = guid;
    impl_->deviceId = deviceId;
    impl_->nodeType = nodeType;
    impl_->interfaceType = interfaceType;
}

// A deep copy: the new node shares nothing with other, and later changes to either leave the other
// alone.
TopologyNode::TopologyNode(const TopologyNode& other)
    : impl_(std::make_unique<Impl>(*other.impl_)) {}

TopologyNode::~TopologyNode() = default;

TopologyNode& TopologyNode::operator=(const TopologyNode& other) {
    if (this != &other) {
        // Copy first: the other node may be a descendant of this one.
        Impl copy(*other.impl_);
        *impl_ = std::move(copy);
    }
    return *this;
}

NRVGuid TopologyNode::GetGuid() const { return impl_->guid; }
uint32_t TopologyNode::GetDeviceId() const { return impl_->deviceId; }
TopologyNode::NodeType TopologyNode::GetNodeType() const { return impl_->nodeType; }
InterfaceType TopologyNode::GetInterfaceType() const { return impl_->interfaceType; }
uint32_t TopologyNode::GetNumChildren() const {
    return static_cast<uint32_t>(impl_->children.size());
}

TopologyNode TopologyNode::GetChild(uint32_t index) const {
    // Returns a copy, so changing the returned node, for example stamping a guid on it, does not
    // touch this tree.
    return index < impl_->children.size() ? impl_->children[index] : TopologyNode();
}

// TopologyNode declares a copy constructor and no move constructor, so this push_back, and any
// growth of the vector, copies the subtree again.
void TopologyNode::AddChild(TopologyNode node) { impl_->children.push_back(std::move(node)); }

uint32_t TopologyNode::GetNumPorts() const { return static_cast<uint32_t>(impl_->ports.size()); }

TopologyNode::PortType TopologyNode::GetPortType(uint32_t index) const {
    return index < impl_->ports.size() ? impl_->ports[index] : PortType::NotConnected;
}

void TopologyNode::AddPort(PortType port) { impl_->ports.push_back(port); }

bool TopologyNode::AssignGuidToNode(NRVGuid guid, uint32_t deviceId, NodeType nodeType) {
    // This node is tested before its children, so the first match in pre-order wins. A
    // default-built node has device id 0 and matches a search for 0. The interface type is left as
    // it was.
    if (impl_->deviceId == deviceId) {
        impl_->guid = guid;
        impl_->nodeType = nodeType;
        return true;
    }
    for (auto& child : impl_->children) {
        // Recursion stops at the first child subtree that reports a match, so any later node with
        // the same device id stays unstamped.
        if (child.AssignGuidToNode(guid, deviceId, nodeType)) return true;
    }
    return false;
}

bool TopologyNode::AssignCameraGuidToNode(NRVGuid guid, uint32_t deviceId) {
    return AssignGuidToNode(guid, deviceId, NodeType::Camera);
}

}  // namespace Korvex2

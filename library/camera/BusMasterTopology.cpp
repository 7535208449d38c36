// The bus topology: one tree of the computer, its buses and the devices on them, built afresh
// from the camera list, the 1394 device list and each 1394 bus's self-ID packets.
#include <cstring>

#include "library/camera/BusMaster.h"

namespace Korvex2 {

static const char* const kErrorModule = "BusMaster";

namespace {

using NodeType = TopologyNode::NodeType;
using PortType = TopologyNode::PortType;

// Self-ID packet fields, as bit positions of the quadlet read little-endian (the packet's first
// byte is the value's lowest byte).
constexpr uint32_t kPhyIdMask = 0x3F;
constexpr int kMoreBit = 24;
constexpr int kPacket0Ports[] = {30, 28, 26};                      // p0, p1, p2
constexpr int kExtendedPorts[] = {8, 22, 20, 18, 16, 30, 28, 26};  // pa .. ph
constexpr uint32_t kPortNotPresent = 0;
constexpr uint32_t kPortToChild = 3;

// The quadlet's bytes are in bus order whatever the host's byte order.
uint32_t SelfIdValue(const uint32_t* quadlet) {
    uint8_t bytes[4];
    std::memcpy(bytes, quadlet, sizeof(bytes));
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
           (uint32_t(bytes[3]) << 24);
}

// One node of the self-ID list before it is joined into the tree.
struct SelfIdNode {
    uint32_t phyId = 0;
    std::vector<PortType> ports;
    uint32_t childCount = 0;
};

void AddPortStatus(uint32_t status, SelfIdNode* node) {
    if (status == kPortNotPresent) return;
    node->ports.push_back(static_cast<PortType>(status));
    if (status == kPortToChild) ++node->childCount;
}

TopologyNode MakeNode(const SelfIdNode& parsed, const std::vector<TopologyNode>& children) {
    TopologyNode node(NRVGuid(), parsed.phyId, NodeType::Node, InterfaceType::Ieee1394);
    for (PortType port : parsed.ports) node.AddPort(port);
    for (const auto& child : children) node.AddChild(child);
    return node;
}

// A camera seen on the USB or GigE bus: a leaf with one port to its bus node.
TopologyNode MakeCameraLeaf(const NRVGuid& guid, uint32_t deviceId, InterfaceType type) {
    TopologyNode node(guid, deviceId, NodeType::Camera, type);
    node.AddPort(PortType::ConnectedToParent);
    return node;
}

TopologyNode MakeBusNode(InterfaceType type, const std::vector<TopologyNode>& children) {
    TopologyNode bus(NRVGuid(), 0, NodeType::Bus, type);
    for (const auto& child : children) bus.AddChild(child);
    bus.AddPort(PortType::ConnectedToParent);
    for (size_t i = 0; i < children.size(); ++i) bus.AddPort(PortType::ConnectedToChild);
    return bus;
}

}  // namespace

Error BusMaster::BuildSelfIdTopology(TopologyNode* pNode, uint32_t quadletCount,
                                     const uint32_t* quadlets) {
    if (pNode == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid topology node address.");
    }
    if (quadlets == nullptr) quadletCount = 0;
    bool haveRoot = false;
    SelfIdNode root;
    std::vector<TopologyNode> finished;  // ascending phy_ID
    std::vector<SelfIdNode> waiting;     // nodes with children, not yet joined
    uint32_t i = 0;
    while (i < quadletCount) {
        SelfIdNode node;
        uint32_t value = SelfIdValue(&quadlets[i]);
        node.phyId = value & kPhyIdMask;
        for (int shift : kPacket0Ports) AddPortStatus((value >> shift) & 3u, &node);
        // Extended packets follow while the "more" bit is set; never past the last quadlet.
        while (((value >> kMoreBit) & 1u) != 0 && i + 1 < quadletCount) {
            ++i;
            value = SelfIdValue(&quadlets[i]);
            for (int shift : kExtendedPorts) AddPortStatus((value >> shift) & 3u, &node);
        }
        if (i == quadletCount - 1) {
            node.ports.insert(node.ports.begin(), PortType::ConnectedToParent);
            root = node;
            haveRoot = true;
        } else if (node.childCount == 0) {
            finished.push_back(MakeNode(node, {}));
        } else {
            waiting.push_back(node);
        }
        ++i;
    }

    // Each node with children takes, of the subtrees just below its phy_ID, as many as it has
    // children; what it does not take stays for the nodes above it.
    while (!waiting.empty() && !finished.empty()) {
        const SelfIdNode parent = waiting.front();
        waiting.erase(waiting.begin());
        size_t taken = 0;
        while (taken < finished.size() && finished[taken].GetDeviceId() < parent.phyId) ++taken;
        const size_t childCount = std::min<size_t>(parent.childCount, taken);
        const size_t firstChild = taken - childCount;
        std::vector<TopologyNode> children(finished.begin() + firstChild, finished.begin() + taken);
        TopologyNode joined = MakeNode(parent, children);
        finished.erase(finished.begin() + firstChild, finished.begin() + taken);
        finished.insert(finished.begin() + firstChild, joined);
    }

    *pNode = haveRoot ? MakeNode(root, finished) : TopologyNode();
    return ErrorOk();
}

Error BusMaster::GetTopology(TopologyNode* pNode) {
    std::lock_guard<std::mutex> api(apiMutex_);
    if (pNode == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid topology node address.");
    }
    if (!IsInitialized()) return KX2_ERROR(ErrorType::NotInitialized, "Object not initialized.");

    std::vector<TopologyNode> ieee1394;
    std::vector<TopologyNode> usb;
    std::vector<TopologyNode> gige;
    std::vector<uint32_t> builtBuses;  // bus index of each entry of ieee1394

    for (const auto& handle : cameraList_) {
        HardwareInterface* camera = handle->interface.get();
        if (camera == nullptr) continue;
        const InterfaceType type = camera->GetInterfaceType();
        if (type == InterfaceType::Usb) {
            usb.push_back(MakeCameraLeaf(handle->guid, uint32_t(usb.size()), InterfaceType::Usb));
            continue;
        }
        if (type == InterfaceType::GigE ||
            (type == InterfaceType::Ieee1394 && layer_->IsGigEInterface(camera))) {
            // A camera that speaks only the native protocol sits under GigE with type 1394.
            gige.push_back(MakeCameraLeaf(handle->guid, uint32_t(gige.size()), type));
            continue;
        }
        if (type != InterfaceType::Ieee1394) continue;

        uint32_t nodeNumber = 0;
        uint32_t busIndex = 0;
        uint32_t count = 0;
        if (camera->GetTopologyMap(&nodeNumber, &busIndex, &count, nullptr) != HalStatus::kOk) {
            continue;
        }
        bool known = false;
        for (size_t b = 0; b < builtBuses.size(); ++b) {
            if (builtBuses[b] == busIndex) {
                ieee1394[b].AssignCameraGuidToNode(handle->guid, nodeNumber);
                known = true;
                break;
            }
        }
        if (known) continue;

        // Zero-filled: a failed bus read answers success with nothing copied.
        std::vector<uint32_t> buffer(count, 0);
        uint32_t filled = count;
        uint32_t ignoredNode = 0;
        uint32_t ignoredBus = 0;
        if (camera->GetTopologyMap(&ignoredNode, &ignoredBus, &filled,
                                   buffer.empty() ? nullptr : buffer.data()) != HalStatus::kOk) {
            continue;
        }
        TopologyNode subtree;
        const uint32_t usable = std::min<uint32_t>(filled, count);
        if (BuildSelfIdTopology(&subtree, usable, buffer.empty() ? nullptr : buffer.data()) !=
            ErrorType::Ok) {
            continue;
        }
        for (const auto& device : deviceList_) {
            if (!device->interface) continue;
            uint32_t word1 = 0;
            uint32_t deviceBus = 0;
            uint32_t deviceNode = 0;
            if (device->interface->GetNodeInfo(&word1, &deviceBus, &deviceNode) != HalStatus::kOk) {
                continue;
            }
            if (deviceBus == busIndex) {
                subtree.AssignGuidToNode(device->guid, deviceNode, NodeType::Node);
            }
        }
        subtree.AssignCameraGuidToNode(handle->guid, nodeNumber);
        ieee1394.push_back(subtree);
        builtBuses.push_back(busIndex);
    }

    TopologyNode root(NRVGuid(), 0, NodeType::Computer, InterfaceType::Unknown);
    uint32_t buses = 0;
    const std::pair<InterfaceType, const std::vector<TopologyNode>*> kinds[] = {
        {InterfaceType::Ieee1394, &ieee1394},
        {InterfaceType::Usb, &usb},
        {InterfaceType::GigE, &gige}};
    for (const auto& kind : kinds) {
        if (kind.second->empty()) continue;
        root.AddChild(MakeBusNode(kind.first, *kind.second));
        ++buses;
    }
    for (uint32_t b = 0; b < buses; ++b) root.AddPort(PortType::ConnectedToChild);
    *pNode = root;
    return ErrorOk();
}

}  // namespace Korvex2

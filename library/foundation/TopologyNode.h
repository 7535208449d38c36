// One node of the tree that describes what the library sees on its buses: the computer, one node
// per bus kind, and below them cameras and other 1394 nodes with their ports. A value: copying a
// node copies its whole subtree. No lock: each thread works on its own copy.
#pragma once

#include <cstdint>
#include <memory>

#include "library/foundation/Types.h"

namespace Korvex2 {

class TopologyNode {
public:
    enum class NodeType : uint32_t { Computer = 0, Bus = 1, Camera = 2, Node = 3 };
    // The IEEE-1394 self-ID port status codes; "not present" is never stored.
    enum class PortType : uint32_t { NotConnected = 1, ConnectedToParent = 2, ConnectedToChild = 3 };

    TopologyNode();
    TopologyNode(NRVGuid guid, uint32_t deviceId, NodeType nodeType, InterfaceType interfaceType);
    TopologyNode(const TopologyNode& other);
    virtual ~TopologyNode();

    virtual TopologyNode& operator=(const TopologyNode& other);
    virtual NRVGuid GetGuid() const;
    virtual uint32_t GetDeviceId() const;
    virtual NodeType GetNodeType() const;
    virtual InterfaceType GetInterfaceType() const;
    virtual uint32_t GetNumChildren() const;
    // A copy of the child; a default node when the index is out of range.
    virtual TopologyNode GetChild(uint32_t index) const;
    virtual void AddChild(TopologyNode node);
    virtual uint32_t GetNumPorts() const;
    // The port's type; NotConnected when the index is out of range.
    virtual PortType GetPortType(uint32_t index) const;
    virtual void AddPort(PortType port);
    // Stamps the first node in pre-order whose device id matches; false when none does.
    virtual bool AssignGuidToNode(NRVGuid guid, uint32_t deviceId, NodeType nodeType);
    virtual bool AssignCameraGuidToNode(NRVGuid guid, uint32_t deviceId);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Korvex2

// The host's IPv4 network adapters (loopback included) with their masks, in the system's order:
// the GigE layer searches each of them for cameras and broadcasts on each one's subnet.
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

namespace kx2platform {

struct NetworkAdapter {
    std::string name;   // interface name, e.g. "lo"
    in_addr address{};  // network byte order
    in_addr netmask{};
    // The directed broadcast address: address | ~netmask.
    in_addr Broadcast() const;
};

// The IPv4 addresses of every interface that is up. Returns 0, or the system error with an
// empty list.
int ListIpv4Adapters(std::vector<NetworkAdapter>* adapters);

}  // namespace kx2platform

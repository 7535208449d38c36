// IPv4 adapter list from getifaddrs.
#include "platform/NetworkAdapters.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <cerrno>

namespace kx2platform {

in_addr NetworkAdapter::Broadcast() const {
    in_addr broadcast{};
    broadcast.s_addr = address.s_addr | ~netmask.s_addr;
    return broadcast;
}

int ListIpv4Adapters(std::vector<NetworkAdapter>* adapters) {
    adapters->clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return errno;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Entries without an address and non-IPv4 families are skipped.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0) continue;
        NetworkAdapter adapter;
        adapter.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        adapter.address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        if (entry->ifa_netmask != nullptr) {
            adapter.netmask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr;
        }
        adapters->push_back(adapter);
    }
    ::freeifaddrs(list);
    return 0;
}

}  // namespace kx2platform

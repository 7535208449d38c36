// UDP socket and adapter list on loopback: the loopback guard, receive deadlines, full datagram
// sizes, draining, and the loopback adapter with its broadcast address.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/NetworkAdapters.h"
#include "platform/UdpSocket.h"

using namespace kx2platform;

namespace {
// The port is given in host order and stored in network order.
sockaddr_in Address(const char* ip, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &address.sin_addr);
    address.sin_port = htons(port);
    return address;
}

// Two sockets on 127.0.0.1, the second one's address known.
struct Pair {
    std::unique_ptr<UdpSocket> a, b;
    sockaddr_in bAddress{};
    // Binding to port 0 lets the system pick a free port, and LocalAddress reads back the one `b`
    // got.
    Pair() {
        int error = 0;
        a = UdpSocket::Create(&error, true);
        b = UdpSocket::Create(&error, true);
        EXPECT_EQ(a->Bind(Address("127.0.0.1", 0)), 0);
        EXPECT_EQ(b->Bind(Address("127.0.0.1", 0)), 0);
        b->LocalAddress(&bAddress);
    }
};
}  // namespace

TEST(UdpSocket, LoopbackAddressesAreThoseOf127Slash8) {
    struct Case {
        const char* ip;
        bool loopback;
    } cases[] = {{"127.0.0.1", true},       {"127.255.255.255", true}, {"127.0.0.4", true},
                 {"128.0.0.1", false},      {"0.0.0.0", false},        {"255.255.255.255", false},
                 {"126.255.255.255", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsLoopbackAddress(Address(c.ip, 0).sin_addr), c.loopback) << c.ip;
    }
}

TEST(UdpSocket, TheGuardRefusesEveryDestinationOutsideLoopback) {
    Pair pair;
    // 0.0.0.0 stands for the outside: refused by the guard, and harmless if it were not.
    EXPECT_EQ(pair.a->SendTo("x", 1, Address("0.0.0.0", 9)), -EPERM);
    EXPECT_EQ(pair.a->SendTo("x", 1, pair.bAddress), 1);
    char buffer[4];
    EXPECT_EQ(pair.b->ReceiveFrom(buffer, sizeof(buffer), nullptr, 1000), 1);
}

TEST(UdpSocket, ReceiveWaitsAtMostItsDeadlineAndReportsFullSizes) {
    Pair pair;
    char buffer[4];
    auto start = std::chrono::steady_clock::now();
    // Nothing was sent, so the 50 ms wait ends with -EAGAIN.
    EXPECT_EQ(pair.b->ReceiveFrom(buffer, sizeof(buffer), nullptr, 50), -EAGAIN);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(45));
    EXPECT_LT(waited, std::chrono::seconds(10));  // far below the 50 s of one taken for seconds
    // A deadline of 0 returns at once.
    EXPECT_EQ(pair.b->ReceiveFrom(buffer, sizeof(buffer), nullptr, 0), -EAGAIN);

    ASSERT_EQ(pair.a->SendTo("0123456789", 10, pair.bAddress), 10);
    sockaddr_in source{};
    // The datagram's full 10 bytes are reported, though only 4 fit in the buffer.
    EXPECT_EQ(pair.b->ReceiveFrom(buffer, sizeof(buffer), &source, 1000), 10);  // truncated copy
    sockaddr_in aAddress{};
    pair.a->LocalAddress(&aAddress);
    EXPECT_TRUE(SameSocketAddress(source, aAddress));
}

TEST(UdpSocket, DrainThrowsAwayWhatIsQueued) {
    Pair pair;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(pair.a->SendTo("late", 4, pair.bAddress), 4);
    // Gives the three datagrams time to reach `b`'s queue before Drain runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pair.b->Drain();
    char buffer[8];
    EXPECT_EQ(pair.b->ReceiveFrom(buffer, sizeof(buffer), nullptr, 0), -EAGAIN);
}

TEST(NetworkAdapters, LoopbackIsListedWithItsBroadcastAddress) {
    std::vector<NetworkAdapter> adapters;
    ASSERT_EQ(ListIpv4Adapters(&adapters), 0);
    bool found = false;
    for (const auto& adapter : adapters) {
        if (adapter.address.s_addr != htonl(INADDR_LOOPBACK)) continue;
        found = true;
        EXPECT_EQ(adapter.Broadcast().s_addr, Address("127.255.255.255", 0).sin_addr.s_addr);
    }
    EXPECT_TRUE(found);
}

// IPv4 UDP socket with receive deadlines and the loopback guard of test and demo runs.
#include "platform/UdpSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/Settings.h"

namespace kx2platform {

bool IsLoopbackAddress(in_addr address) { return (ntohl(address.s_addr) >> 24) == 127; }

sockaddr_in MakeSocketAddress(uint32_t hostOrderAddress, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(hostOrderAddress);
    address.sin_port = htons(port);
    return address;
}

bool SameSocketAddress(const sockaddr_in& a, const sockaddr_in& b) {
    // Only address and port are compared, not sin_family or the padding bytes.
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

std::unique_ptr<UdpSocket> UdpSocket::Create(int* error) {
    // The setting is read once per socket, here. Changing the settings later does not change the
    // guard of a socket already made.
    return Create(error, Settings::Instance().LoopbackOnly());
}

std::unique_ptr<UdpSocket> UdpSocket::Create(int* error, bool loopbackOnly) {
    // SOCK_CLOEXEC keeps the descriptor out of any program this process execs.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        if (error != nullptr) *error = errno;
        return nullptr;
    }
    if (error != nullptr) *error = 0;
    return std::unique_ptr<UdpSocket>(new UdpSocket(fd, loopbackOnly));
}

UdpSocket::UdpSocket(int fd, bool loopbackOnly) : fd_(fd), loopbackOnly_(loopbackOnly) {}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

int UdpSocket::Bind(const sockaddr_in& address) {
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return errno;
    }
    return 0;
}

int UdpSocket::SetBroadcast(bool allow) {
    int on = allow ? 1 : 0;
    return ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) == 0 ? 0 : errno;
}

int UdpSocket::SetReuseAddress(bool allow) {
    int on = allow ? 1 : 0;
    return ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0 ? 0 : errno;
}

int UdpSocket::LocalAddress(sockaddr_in* address) const {
    socklen_t length = sizeof(*address);
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(address), &length) != 0) return errno;
    return 0;
}

ssize_t UdpSocket::SendTo(const void* data, size_t length, const sockaddr_in& destination) {
    // The guard is checked before any system call, so a refused send never reaches the network. It
    // returns the same negative-errno form as a failing sendto.
    if (loopbackOnly_ && !IsLoopbackAddress(destination.sin_addr)) return -EPERM;
    // MSG_NOSIGNAL keeps a send error from raising SIGPIPE.
    ssize_t sent = ::sendto(fd_, data, length, MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
    return sent < 0 ? -errno : sent;
}

int UdpSocket::SetReceiveTimeout(uint32_t milliseconds) {
    // The cache starts at 0, which is also the kernel's default, so a request for 0 never reaches
    // setsockopt. ReceiveFrom never asks for 0.
    if (milliseconds == receiveTimeoutMs_) return 0;
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    // For example, 1500 ms becomes 1 s and 500000 µs.
    tv.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) return errno;
    receiveTimeoutMs_ = milliseconds;
    return 0;
}

ssize_t UdpSocket::ReceiveFrom(void* buffer, size_t capacity, sockaddr_in* source,
                               uint32_t timeoutMs) {
    // MSG_TRUNC makes recvfrom return the datagram's real length even when it is longer than
    // capacity.
    int flags = MSG_TRUNC;
    if (timeoutMs == 0) {
        // A zero SO_RCVTIMEO would mean "wait for ever".
        flags |= MSG_DONTWAIT;
    } else {
        int error = SetReceiveTimeout(timeoutMs);
        if (error != 0) return -error;
    }
    // For timeoutMs 0 the deadline goes unused, because the retry loop below requires a nonzero
    // timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    ssize_t received =
        ::recvfrom(fd_, buffer, capacity, flags, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // SO_RCVTIMEO counts in kernel ticks and can end the wait a tenth or more before the
    // deadline; the rest of the wait is done with poll, whose timer is exact.
    while (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && timeoutMs != 0) {
        // Rounded up, so a remainder of 0.3 ms still polls for 1 ms instead of giving up early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd readable{fd_, POLLIN, 0};
        // A poll error ends the loop, and that error is returned. A poll time-out falls through to
        // a non-blocking recvfrom, which fails with EAGAIN, and the loop then re-checks the time
        // left.
        if (::poll(&readable, 1, static_cast<int>(left)) < 0) break;
        // Reset because the previous recvfrom overwrote it.
        fromLength = sizeof(from);
        received = ::recvfrom(fd_, buffer, capacity, flags | MSG_DONTWAIT,
                              reinterpret_cast<sockaddr*>(&from), &fromLength);
    }
    if (received < 0) {
        int error = errno;
        // Both spellings become -EAGAIN, so callers test a single value.
        if (error == EWOULDBLOCK) error = EAGAIN;
        return -error;
    }
    if (source != nullptr) *source = from;
    return received;
}

void UdpSocket::Drain() {
    unsigned char scrap[16];
    // Bounded: the queue of one socket holds a limited number of datagrams.
    for (int i = 0; i < 4096; ++i) {
        // MSG_TRUNC with a small scrap buffer discards each datagram whole, whatever its size. The
        // loop stops at the first error (an empty queue gives EAGAIN) or after 4096 datagrams.
        if (::recv(fd_, scrap, sizeof(scrap), MSG_DONTWAIT | MSG_TRUNC) < 0) break;
    }
}

// The descriptor stays open. Only the destructor closes it.
void UdpSocket::Shutdown() { (void)::shutdown(fd_, SHUT_RDWR); }

}  // namespace kx2platform

// One IPv4 UDP socket owned for its lifetime (closed by the destructor), with the receive
// deadline, broadcast and address queries the GigE layer needs. When the LoopbackOnly setting is
// on, the socket refuses to send anywhere outside 127.0.0.0/8.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kx2platform {

// True for an address in 127.0.0.0/8 (network byte order, as in sockaddr_in).
bool IsLoopbackAddress(in_addr address);
// An IPv4 socket address from a host-order address and port.
sockaddr_in MakeSocketAddress(uint32_t hostOrderAddress, uint16_t port);
// Same IP address and port.
bool SameSocketAddress(const sockaddr_in& a, const sockaddr_in& b);

class UdpSocket {
  public:
    // A new socket; null with *error set to the system error when it cannot be made. Reads the
    // LoopbackOnly setting once, here.
    static std::unique_ptr<UdpSocket> Create(int* error);
    // Forces the loopback guard on or off whatever the setting (tests of the guard).
    static std::unique_ptr<UdpSocket> Create(int* error, bool loopbackOnly);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Each returns 0 or the system error.
    int Bind(const sockaddr_in& address);
    int SetBroadcast(bool allow);
    int SetReuseAddress(bool allow);
    int LocalAddress(sockaddr_in* address) const;

    // Sends one datagram. Returns the bytes sent, or minus the system error; -EPERM without
    // sending when the loopback guard is on and the destination lies outside 127.0.0.0/8.
    ssize_t SendTo(const void* data, size_t length, const sockaddr_in& destination);
    // Receives one datagram, waiting at most timeoutMs (0: only what is queued). Returns the
    // datagram's full size (which may exceed `capacity`; only `capacity` bytes are stored), or
    // minus the system error: -EAGAIN when nothing came in time.
    ssize_t ReceiveFrom(void* buffer, size_t capacity, sockaddr_in* source, uint32_t timeoutMs);
    // Throws away every datagram already queued, without waiting.
    void Drain();
    // Shuts both directions down; errors are ignored (the socket closes anyway).
    void Shutdown();

    bool LoopbackOnly() const { return loopbackOnly_; }
    int Descriptor() const { return fd_; }

  private:
    UdpSocket(int fd, bool loopbackOnly);
    int SetReceiveTimeout(uint32_t milliseconds);

    int fd_;
    bool loopbackOnly_;
    // The receive time-out last given to the system, so a steady deadline costs no system call.
    // Used only by the thread that owns the socket's transactions.
    uint32_t receiveTimeoutMs_ = 0;
};

}  // namespace kx2platform

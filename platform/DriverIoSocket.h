// Unix-socket addressing for the driver stand-in: binds and connects device sockets whose paths
// may be longer than a socket address holds (through the folder's /proc/self/fd entry).
#pragma once

#include <string>

namespace kx2platform {

// A connected SOCK_SEQPACKET socket to the device at `path`, or -1.
int ConnectDeviceSocket(const std::string& path);
// A listening SOCK_SEQPACKET socket bound at `path`, or -1 with errno set.
int ListenDeviceSocket(const std::string& path);

}  // namespace kx2platform

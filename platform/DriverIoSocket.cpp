// Socket creation and addressing for device sockets of the driver stand-in.
#include "platform/DriverIoSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kx2platform {

namespace {
// Passed to listen as the queue length for connections not yet accepted.
constexpr int kListenBacklog = 64;

// Runs `op` on an address for `path`; a path too long for sun_path goes through an O_PATH
// descriptor of its folder.
template <typename Op>
int WithAddress(const std::string& path, Op op) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path fits only when its terminating NUL fits as well, so the test is strictly less than
    // the size of sun_path; the copy takes the NUL along.
    if (path.size() < sizeof(address.sun_path)) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        return op(address);
    }
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // The folder's descriptor lets its /proc/self/fd entry stand for the folder, so the address
    // holds only that short prefix and the last path component.
    int dir = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    int written = std::snprintf(address.sun_path, sizeof(address.sun_path), "/proc/self/fd/%d/%s",
                                dir, path.c_str() + slash + 1);
    int result = -1;
    // snprintf returns the length it needed, so a value at or above the buffer size means the name
    // was cut short.
    if (written > 0 && size_t(written) < sizeof(address.sun_path)) {
        result = op(address);
    } else {
        errno = ENAMETOOLONG;
    }
    // close may change errno, so the error from op is restored for the caller.
    int saved = errno;
    close(dir);
    errno = saved;
    return result;
}
}  // namespace

int ConnectDeviceSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc = WithAddress(path, [fd](const sockaddr_un& address) {
        return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    });
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int ListenDeviceSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc = WithAddress(path, [fd](const sockaddr_un& address) {
        return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    });
    if (rc != 0 || listen(fd, kListenBacklog) != 0) {
        // The error from bind or listen is kept across close, so callers see errno set as the
        // header promises.
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace kx2platform

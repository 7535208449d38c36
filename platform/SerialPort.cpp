// COM port stand-in over terminal devices named through the ComPortDir setting.
#include "platform/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/Settings.h"

namespace kx2platform {

namespace {

// Port numbers beyond this are not COM ports on any machine the program serves.
constexpr unsigned kMaxComPort = 255;

// Any rate not listed maps to B0, which Apply rejects with EINVAL.
speed_t SpeedCode(uint32_t baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        default:
            return B0;
    }
}

// At least one digit is required and only digits are taken. Stopping once the value passes
// kMaxComPort also keeps v from overflowing on long digit strings: "007" gives 7, "256" fails.
bool ParseDigits(const char* p, unsigned* value) {
    if (*p == '\0') return false;
    unsigned v = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + unsigned(*p - '0');
        if (v > kMaxComPort) return false;
    }
    *value = v;
    return true;
}

}  // namespace

bool ParseComPortName(const std::string& name, unsigned* port) {
    const char* p = name.c_str();
    // The literal is the four characters backslash, backslash, dot, backslash; the prefix is
    // optional.
    if (std::strncmp(p, "\\\\.\\", 4) == 0) p += 4;
    if (std::strncmp(p, "COM", 3) != 0) return false;
    return ParseDigits(p + 3, port);
}

bool ComPortPath(const std::string& name, std::string* path) {
    unsigned port = 0;
    if (!ParseComPortName(name, &port)) return false;
    std::string dir = Settings::Instance().ComPortDir();
    if (dir.empty()) return false;
    *path = dir + "/COM" + std::to_string(port);
    return true;
}

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& name, int* error) {
    std::string path;
    if (!ComPortPath(name, &path)) {
        *error = ENOENT;
        return nullptr;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    // The object owns fd from here on, so each later failure return closes it through the
    // destructor.
    std::unique_ptr<SerialPort> port(new SerialPort(fd));
    if (!::isatty(fd)) {
        *error = ENOTTY;
        return nullptr;
    }
    // Advisory, but every holder of a COM port in this program takes it; TIOCEXCL would not
    // stop a second opener running as root.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *error = errno == EWOULDBLOCK ? EBUSY : errno;
        return nullptr;
    }
    *error = 0;
    return port;
}

SerialPort::~SerialPort() {
    if (fd_ >= 0) ::close(fd_);  // also releases the lock
}

int SerialPort::Apply(const SerialLineSettings& s) {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return errno;
    speed_t speed = SpeedCode(s.baudRate);
    if (speed == B0) return EINVAL;
    tcflag_t size = 0;
    switch (s.dataBits) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 8:
            size = CS8;
            break;
        default:
            return EINVAL;
    }
    // Parity codes above 4 and stop-bits codes above 2 have no meaning here.
    if (s.parity > 4 || s.stopBits > 2) return EINVAL;
    ::cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= size | CLOCAL | CREAD;
    // Parity 1 sets PARENB and PARODD (odd), 2 only PARENB (even), 3 adds CMSPAR to odd (mark),
    // and 4 adds CMSPAR to even (space).
    if (s.parity != 0) t.c_cflag |= PARENB;
    if (s.parity == 1 || s.parity == 3) t.c_cflag |= PARODD;
    if (s.parity >= 3) t.c_cflag |= CMSPAR;
    // Codes 1 and 2 both set CSTOPB, so one and a half stop bits become two.
    if (s.stopBits != 0) t.c_cflag |= CSTOPB;
    if (s.rtsCtsHandshake) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    if (s.parityCheck && s.parity != 0) t.c_iflag |= INPCK;
    if (s.xonXoff) t.c_iflag |= IXON | IXOFF;
    t.c_cc[VSTART] = cc_t(s.xonChar);
    t.c_cc[VSTOP] = cc_t(s.xoffChar);
    // With VMIN and VTIME both 0, read returns at once with whatever is queued, possibly nothing.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return errno;
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) return errno;
    return 0;
}

int SerialPort::QueuedInput() const {
    int queued = 0;
    if (::ioctl(fd_, FIONREAD, &queued) != 0) return -errno;
    return queued;
}

int SerialPort::DiscardInput() { return ::tcflush(fd_, TCIFLUSH) == 0 ? 0 : errno; }

long SerialPort::ReadQueued(void* buffer, size_t count) {
    if (count == 0) return 0;
    ssize_t n = ::read(fd_, buffer, count);
    if (n < 0) return -errno;
    // With VMIN and VTIME at 0, an empty queue reads as 0 bytes and is reported as -EAGAIN.
    if (n == 0) return -EAGAIN;
    return long(n);
}

bool SerialPort::WaitForInput(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    // A negative timeout becomes 0, so poll only checks and never blocks without end.
    int rc = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    return rc > 0 && (p.revents & POLLIN) != 0;
}

long SerialPort::Write(const void* data, size_t count, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // A single deadline bounds both the writing loop and the drain wait below.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    int lastError = 0;
    while (done < count) {
        ssize_t n = ::write(fd_, bytes + done, count - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        // EAGAIN, EINTR or a zero-byte write mean the line is full for now, so the loop polls for
        // POLLOUT until the deadline.
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            lastError = errno;
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            lastError = ETIMEDOUT;
            break;
        }
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, int(left.count()));
    }
    // Wait (bounded, unlike tcdrain) until the bytes have left the output queue.
    while (done > 0) {
        int pending = 0;
        // TIOCOUTQ counts bytes not yet sent. The wait ends when that count is 0, when the query
        // fails, or when the deadline passes.
        if (::ioctl(fd_, TIOCOUTQ, &pending) != 0 || pending <= 0 || Clock::now() >= deadline) {
            break;
        }
        ::usleep(200);
    }
    // A partial write returns its count even when an error stopped it; an error is reported only
    // when no byte was written.
    if (done == 0 && lastError != 0) return -lastError;
    return long(done);
}

}  // namespace kx2platform

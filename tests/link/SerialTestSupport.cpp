// COM-port test support.
#include "tests/link/SerialTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/link/MonitorProtocol.h"
#include "platform/Settings.h"

namespace kx2test {

ComPortDirScope::ComPortDirScope(bool withComPorts, const std::string& extraSettings) {
    // The caller's KX2_CONFIG is saved so the destructor can restore or unset it.
    const char* old = std::getenv("KX2_CONFIG");
    hadOldConfig_ = old != nullptr;
    if (old != nullptr) oldConfig_ = old;
    // mkdtemp needs a writable, NUL-terminated buffer and replaces the XXXXXX in place. root_ is
    // only set if it succeeds, and the destructor removes only a non-empty root_.
    std::string base = kx2platform::Settings::TempDir() + "/kx2-com-XXXXXX";
    std::vector<char> pattern(base.begin(), base.end());
    pattern.push_back('\0');
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern.data();
    dir_ = root_ + "/com";
    ::mkdir(dir_.c_str(), 0700);

    std::ostringstream config;
    if (old != nullptr) {
        std::ifstream in(old);
        std::string line;
        while (std::getline(in, line)) {
            // Keys other than ComPortDir and DeviceRoot are copied from the old file unchanged;
            // those two are written fresh below.
            if (line.rfind("ComPortDir", 0) != 0 && line.rfind("DeviceRoot", 0) != 0) {
                config << line << "\n";
            }
        }
    }
    // No devices of other tests: the bus layers look into an empty folder of their own.
    ::mkdir((root_ + "/devices").c_str(), 0700);
    config << "DeviceRoot=" << root_ << "/devices\n";
    if (withComPorts) config << "ComPortDir=" << dir_ << "\n";
    // Extra settings come after the generated keys, verbatim.
    config << extraSettings;
    std::ofstream(root_ + "/kx2.conf") << config.str();
    ::setenv("KX2_CONFIG", (root_ + "/kx2.conf").c_str(), 1);
    // The settings singleton is reloaded, so the new file is in force at once.
    kx2platform::Settings::Instance().Reload();
}

ComPortDirScope::~ComPortDirScope() {
    if (hadOldConfig_) {
        ::setenv("KX2_CONFIG", oldConfig_.c_str(), 1);
    } else {
        ::unsetenv("KX2_CONFIG");
    }
    // The reload after restoring lets later code see the caller's configuration again.
    kx2platform::Settings::Instance().Reload();
    if (!root_.empty()) {
        std::string command = "rm -rf '" + root_ + "'";
        if (std::system(command.c_str()) != 0) {
            // a left-over directory under the test root is harmless
        }
    }
}

TestPty::TestPty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Any failure returns with the descriptors still at -1, so Ok() reports false.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) return;
    path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return;
    // The terminal starts raw at 9600, so a Speed() of 115200 afterwards shows that the host
    // changed it.
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B9600);
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

TestPty::~TestPty() {
    if (!link_.empty()) ::unlink(link_.c_str());
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

bool TestPty::LinkAs(const std::string& linkPath) {
    ::unlink(linkPath.c_str());
    if (::symlink(path_.c_str(), linkPath.c_str()) != 0) return false;
    link_ = linkPath;
    return true;
}

void TestPty::Send(const std::string& bytes) {
    size_t done = 0;
    // At most 1000 attempts are made, each failed write waiting up to 10 ms for room. Anything
    // still unwritten after that is dropped without notice.
    for (int tries = 0; done < bytes.size() && tries < 1000; ++tries) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
        } else {
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
}

std::string TestPty::Receive(int waitMs, const std::string& until) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    std::string got;
    char buffer[512];
    while (true) {
        // Reads continue while data is available; the deadline is only checked once a read comes
        // back empty.
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, size_t(n));
            // The search runs over everything gathered so far, so a marker split across two reads
            // is still found.
            if (!until.empty() && got.find(until) != std::string::npos) return got;
            continue;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return got;
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, int(left));
    }
}

bool TestPty::WaitUntilQueued(size_t count, int waitMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (true) {
        int queued = 0;
        // FIONREAD on the terminal side counts the bytes the host has not yet read.
        if (::ioctl(slave_, FIONREAD, &queued) != 0) return false;
        if (size_t(queued) >= count) return true;
        if (Clock::now() >= deadline) return false;
        ::usleep(1000);
    }
}

void TestPty::DiscardHostInput() { ::tcflush(slave_, TCIFLUSH); }

termios TestPty::Attributes() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
}

uint32_t TestPty::Speed() const {
    termios t = Attributes();
    // Only 9600, 19200 and 115200 are recognised; any other input speed gives 0.
    switch (::cfgetispeed(&t)) {
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B115200:
            return 115200;
        default:
            return 0;
    }
}

ScriptedPeer::ScriptedPeer(TestPty& pty, Answer answer) : pty_(pty), answer_(std::move(answer)) {
    // The eventfd exists before the thread starts, because Run polls it from its first iteration.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
    uint64_t one = 1;
    // The write makes the eventfd readable, Run returns, and join can finish.
    if (::write(wake_, &one, sizeof one) < 0) {
        // the thread's poll times out on its own
    }
    thread_.join();
    ::close(wake_);
}

std::vector<std::string> ScriptedPeer::Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Lines returns a copy made under the lock, so the caller can iterate while the thread keeps
    // appending.
    return lines_;
}

void ScriptedPeer::Run() {
    std::string pending;
    char buffer[512];
    for (int idle = 0; idle < 600; ++idle) {  // ends by itself after a minute of silence
        pollfd fds[2] = {{pty_.Master(), POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, 100) < 0) return;
        // A wake is checked before input, so destruction wins over pending bytes.
        if ((fds[1].revents & POLLIN) != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        idle = 0;
        ssize_t n = ::read(pty_.Master(), buffer, sizeof buffer);
        // A partial line stays in pending until its newline arrives.
        if (n <= 0) continue;
        pending.append(buffer, size_t(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The line is recorded before its answer is computed. The lock is released before
                // answer_ and Send run, so Lines() never waits on a reply.
                lines_.push_back(line);
            }
            std::string reply = answer_(line);
            if (!reply.empty()) pty_.Send(reply);
        }
    }
}

uint16_t TestMonitorCrc(uint16_t seed, const std::vector<uint32_t>& numbers) {
    uint16_t crc = seed;
    for (uint32_t n : numbers) {
        // Each number is fed as four bytes, most significant first: shifts 24, 16, 8, 0.
        for (int shift = 24; shift >= 0; shift -= 8) {
            crc ^= uint16_t((n >> shift) & 0xFF) << 8;
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
            }
        }
    }
    return crc;
}

std::string TestMonitorLine(char letter, const std::vector<uint32_t>& numbers, uint16_t seed) {
    std::string line(1, letter);
    char hex[16];
    for (uint32_t n : numbers) {
        // Numbers are lowercase unpadded hex; " ffffffff" plus its NUL fits in hex[16].
        std::snprintf(hex, sizeof hex, " %x", n);
        line += hex;
    }
    std::snprintf(hex, sizeof hex, " %x\n", TestMonitorCrc(seed, numbers));
    return line + hex;
}

void ShortenSerialWaits() {
    // A reply's first characters still get some hundred milliseconds: the scripted devices and
    // the virtual camera answer from threads that a busy sanitizer run can hold up that long.
    kx2link::MonitorTimings& m = kx2link::monitorTimings();
    m.pollPauseMs = 1;
    m.replyPolls = 600;
    m.jumpReplyPolls = 1000;
    m.laterPolls = 100;
    // The peer that acknowledges a resynchronisation's "X" is a thread too: it gets some hundred
    // milliseconds, as a reply's first characters do, or a loaded machine fails the resync.
    // Each resynchronisation also drains for that long, so not more.
    m.resyncPolls = 100;
    m.resyncPauseMs = 2;
}

}  // namespace kx2test

// Serial face of the virtual camera: the camera's text commands and its boot monitor's line
// protocol, answered on the master side of a pseudo-terminal.
#include "vcam/SerialFace.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "library/foundation/CameraConstants.h"

namespace kx2vcam {

namespace {

// HandleLine compares the terminal's input speed with this in text mode and with the next speed in
// monitor mode.
constexpr uint32_t kTextSpeed = 9600;
constexpr uint32_t kMonitorSpeed = 115200;
// Initial CRC values: the read seed covers R requests and their replies, the write seed W requests
// and their replies.
constexpr uint16_t kReadSeed = 0x7AB7;
constexpr uint16_t kWriteSeed = 0x2A12;
// Largest R or W payload in bytes, that is 64 quadlets.
constexpr uint32_t kMaxData = 256;
constexpr size_t kMaxLine = 4096;  // a longer run without a line end is thrown away
// Jump registers of the monitor's two windows.
constexpr uint32_t kJumpMain = 0xF3000060;
// Second window of the jump register; a write of 0 to either address leaves the monitor.
constexpr uint32_t kJumpMirror = 0xFFFF0060;
// Statuses this monitor answers with.
constexpr uint32_t kStatusBadCrc = 1;
constexpr uint32_t kStatusBadLength = 2;
constexpr uint32_t kStatusRefused = 3;
constexpr uint32_t kStatusDataError = 4;
const char* const kOtherCompany = "Norvalis Imaging AB";
// A restarting camera is silent for a moment; its UART keeps what arrives meanwhile and the
// camera answers once it runs again, if it is back within this time.
constexpr int kRestartWaitMs = 500;

// The monitor's CRC, bit by bit: polynomial 0x1021, numbers fed most significant byte first.
uint16_t Crc(uint16_t crc, const std::vector<uint32_t>& numbers, size_t count) {
    // Each number contributes four bytes, most significant first; `count` lets a caller leave the
    // trailing CRC number out of the sum.
    for (size_t i = 0; i < count; ++i) {
        for (int b = 3; b >= 0; --b) {
            crc ^= uint16_t(uint8_t(numbers[i] >> (8 * b)) << 8);
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
            }
        }
    }
    return crc;
}

bool ParseNumbers(const std::string& rest, std::vector<uint32_t>* numbers) {
    std::istringstream in(rest);
    std::string token;
    while (in >> token) {
        // At most eight hex digits, so every value fits in 32 bits; on a failure `numbers` may
        // hold a part of the line and the caller ignores the whole line.
        if (token.size() > 8) return false;
        char* end = nullptr;
        unsigned long v = std::strtoul(token.c_str(), &end, 16);
        if (end == token.c_str() || *end != '\0') return false;
        numbers->push_back(uint32_t(v));
    }
    return true;
}

// Numbers are lowercase hex without leading zeros: 'R' with {0, 8} gives "R 0 8\n".
std::string Line(char letter, const std::vector<uint32_t>& numbers) {
    std::string out(1, letter);
    char hex[12];
    for (uint32_t n : numbers) {
        std::snprintf(hex, sizeof hex, " %x", n);
        out += hex;
    }
    return out + "\n";
}

// An unlisted speed gives 0, which matches neither mode's speed, so such lines count as arriving
// at a wrong speed.
uint32_t SpeedOf(speed_t code) {
    switch (code) {
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        default:
            return 0;
    }
}

}  // namespace

// A MonitorOnly fault makes the camera start in its boot monitor.
SerialFace::SerialFace(CameraModel& camera, Options options)
    : camera_(camera), options_(std::move(options)) {
    fault_ = options_.fault;
    monitorMode_ = fault_ == Fault::MonitorOnly;
}

SerialFace::~SerialFace() { Stop(); }

// Each failure calls Stop, which closes whatever was opened so far, and reports errno with the
// failing step.
bool SerialFace::Start(std::string* error) {
    auto fail = [&](const char* what) {
        if (error != nullptr) *error = std::string(what) + ": " + std::strerror(errno);
        Stop();
        return false;
    };
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return fail("posix_openpt");
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return fail("grantpt");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname");
    devicePath_ = name;
    // The slave is opened here and set raw at 9600; LineSpeed reads its settings, so a speed the
    // host sets on the terminal shows up there.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return fail("open terminal");
    termios t{};
    if (::tcgetattr(slave_, &t) != 0) return fail("tcgetattr");
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B9600);
    if (::tcsetattr(slave_, TCSANOW, &t) != 0) return fail("tcsetattr");
    int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return fail("eventfd");
    // The thread starts last, once every descriptor it uses exists.
    thread_ = std::thread([this] { Run(); });
    return true;
}

// The eventfd write wakes Run's poll; the join comes before the descriptors close, and a second
// call finds nothing left to close.
void SerialFace::Stop() {
    if (thread_.joinable()) {
        uint64_t one = 1;
        if (::write(wake_, &one, sizeof one) < 0) {
            // the thread also ends when the descriptors close below
        }
        thread_.join();
    }
    if (!linkPath_.empty()) ::unlink(linkPath_.c_str());
    linkPath_.clear();
    for (int* fd : {&wake_, &slave_, &master_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

// Whatever is at `path` is removed first; an earlier link is removed only once the new one exists,
// so a failed call keeps it.
bool SerialFace::LinkAs(const std::string& path, std::string* error) {
    ::unlink(path.c_str());
    if (::symlink(devicePath_.c_str(), path.c_str()) != 0) {
        if (error != nullptr) *error = "symlink " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!linkPath_.empty() && linkPath_ != path) ::unlink(linkPath_.c_str());
    linkPath_ = path;
    return true;
}

bool SerialFace::InMonitorMode() {
    std::lock_guard<std::mutex> lock(mutex_);
    return monitorMode_;
}

void SerialFace::SetFault(Fault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = fault;
    if (fault == Fault::MonitorOnly) monitorMode_ = true;
}

void SerialFace::DropNextReplies(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    dropReplies_ = count;
}

void SerialFace::CorruptNextCrcs(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    corruptCrcs_ = count;
}

std::vector<std::string> SerialFace::TextCommands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return textCommands_;
}

int SerialFace::LinesAtWrongSpeed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wrongSpeedLines_;
}

bool SerialFace::WaitUntilAnswering() {
    // Checks every 2 ms, giving up once 500 ms have passed.
    for (int waited = 0; !camera_.IsAnswering(); waited += 2) {
        if (waited >= kRestartWaitMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

Access SerialFace::Transfer(bool write, uint16_t space, uint32_t address, uint8_t* bytes,
                            uint32_t length) {
    // An empty transfer succeeds without touching the camera.
    if (length == 0) return Access::Ok;
    Access a = write ? camera_.Write(space, address, bytes, length)
                     : camera_.Read(space, address, bytes, length);
    // Dropped because the camera restarted just now: answer once it is back.
    if (a == Access::Dropped && !camera_.IsAnswering() && WaitUntilAnswering()) {
        // One retry only; a second Dropped is passed to the caller, which then sends no reply.
        a = write ? camera_.Write(space, address, bytes, length)
                  : camera_.Read(space, address, bytes, length);
    }
    return a;
}

uint32_t SerialFace::LineSpeed() {
    termios t{};
    if (::tcgetattr(slave_, &t) != 0) return 0;
    return SpeedOf(::cfgetispeed(&t));
}

// Bytes gather in `pending` until a '\n'; each complete line loses its trailing carriage returns,
// and a partial line waits for the next read.
void SerialFace::Run() {
    std::string pending;
    char buffer[512];
    while (true) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // The one-second timeout only wakes the loop; a signal (EINTR) or a timeout simply polls
        // again.
        int rc = ::poll(fds, 2, 1000);
        if (rc < 0 && errno != EINTR) return;
        if ((fds[1].revents & POLLIN) != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        // A read error or EAGAIN is ignored and the loop polls again.
        if (n <= 0) continue;
        pending.append(buffer, size_t(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            while (!line.empty() && line.back() == '\r') line.pop_back();
            HandleLine(line);
        }
        // A run over 4096 bytes with no line end is dropped whole, so `pending` cannot grow
        // without bound.
        if (pending.size() > kMaxLine) pending.clear();
    }
}

// The mode and fault are copied under the lock and used outside it, because WaitUntilAnswering may
// sleep and the handlers call into the camera.
void SerialFace::HandleLine(const std::string& line) {
    bool monitor;
    Fault fault;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        monitor = monitorMode_;
        fault = fault_;
    }
    // A Silent camera neither answers nor counts lines, so its wrong-speed count stays unchanged.
    if (fault == Fault::Silent || !WaitUntilAnswering()) return;
    // A host still at 9600 after "update" has its lines counted here and gets no answer.
    if (LineSpeed() != (monitor ? kMonitorSpeed : kTextSpeed)) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++wrongSpeedLines_;
        return;
    }
    if (monitor) {
        HandleMonitor(line);
    } else {
        HandleText(line);
    }
}

// Every non-empty line is recorded, including unknown ones and "update".
void SerialFace::HandleText(const std::string& line) {
    if (line.empty()) return;
    Fault fault;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        textCommands_.push_back(line);
        fault = fault_;
    }
    if (line == "did") {
        Reply(std::to_string(camera_.SerialNumber()) + "\r\n");
    } else if (line == "dvn") {
        Reply(std::string(fault == Fault::WrongVendor ? kOtherCompany
                                                      : kx2shared::kMakerCompanyName) +
              "\r\n");
    } else if (line == "dvm") {
        Reply(camera_.ModelName() + "\r\n");
    } else if (line == "dfv") {
        Reply(options_.firmwareVersion + "\r\n");
    } else if (line == "update") {
        // From now on lines must arrive at 115200.
        std::lock_guard<std::mutex> lock(mutex_);
        monitorMode_ = true;  // the monitor starts; nothing is answered
    } else {
        Reply("Command Not Supported\r\n");
    }
}

void SerialFace::HandleMonitor(const std::string& line) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return;  // blank lines are ignored
    const char letter = line[start];
    std::vector<uint32_t> v;
    // A lone "X" is acknowledged without using up a drop or corrupt count.
    if (letter == 'X' && line.find_first_not_of(" \t", start + 1) == std::string::npos) {
        Reply(std::string(kx2shared::kMonitorAckLine) + "\n");
        return;
    }
    // Other letters and lines with bad hex get no reply at all.
    if ((letter != 'R' && letter != 'W') || !ParseNumbers(line.substr(start + 1), &v)) return;

    // Each R or W line uses up at most one count; a pending drop comes before a pending
    // corruption. A dropped reply's read or write is still carried out.
    bool drop = false, corrupt = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (dropReplies_ > 0) {
            --dropReplies_;
            drop = true;
        } else if (corruptCrcs_ > 0) {
            --corruptCrcs_;
            corrupt = true;
        }
    }
    // The reply's CRC uses the request's seed over the reply numbers; a corruption flips bits 0
    // and 8 of it.
    auto answer = [&](std::vector<uint32_t> numbers, uint16_t seed) {
        if (drop) return;
        uint16_t crc = Crc(seed, numbers, numbers.size());
        numbers.push_back(corrupt ? uint32_t(crc ^ 0x0101) : crc);
        Reply(Line(letter, numbers));
    };

    if (letter == 'R') {
        // A read request is exactly space, address, length and a CRC over the first three.
        if (v.size() != 4 || Crc(kReadSeed, v, 3) != v[3])
            return answer({kStatusBadCrc, 0}, kReadSeed);
        const uint16_t space = uint16_t(v[0]);
        const uint32_t address = v[1], length = v[2];
        // The space is checked on the full parsed value, before it is cut to 16 bits.
        if (length % 4 != 0 || length > kMaxData || v[0] > 0xFFFF) {
            return answer({kStatusBadLength, 0}, kReadSeed);
        }
        std::vector<uint8_t> bytes(length);
        Access a = Transfer(false, space, address, bytes.data(), length);
        // The camera stayed down through the retry: no reply at all.
        if (a == Access::Dropped) return;
        if (a != Access::Ok) {
            return answer({a == Access::Refused ? kStatusRefused : kStatusDataError, 0}, kReadSeed);
        }
        // Status 0 and the length, then the data as big-endian quadlets; a length of 0 gives {0,
        // 0}.
        std::vector<uint32_t> out = {0, length};
        for (uint32_t q = 0; q < length; q += 4) {
            out.push_back(uint32_t(bytes[q]) << 24 | uint32_t(bytes[q + 1]) << 16 |
                          uint32_t(bytes[q + 2]) << 8 | bytes[q + 3]);
        }
        return answer(out, kReadSeed);
    }

    // W space address length words... crc
    if (v.size() < 4 || Crc(kWriteSeed, v, v.size() - 1) != v.back()) {
        // Write replies carry only the status, while read errors also carry a 0.
        return answer({kStatusBadCrc}, kWriteSeed);
    }
    const uint16_t space = uint16_t(v[0]);
    const uint32_t address = v[1], length = v[2];
    // The number count must match the length: length 8 needs six numbers, namely space, address,
    // length, two words and the CRC.
    if (length % 4 != 0 || length > kMaxData || v[0] > 0xFFFF || v.size() != length / 4 + 4) {
        return answer({kStatusBadLength}, kWriteSeed);
    }
    std::vector<uint8_t> bytes;
    // Each word is split into bytes most significant first, mirroring how read replies build their
    // words.
    for (uint32_t i = 0; i < length / 4; ++i) {
        for (int b = 3; b >= 0; --b) bytes.push_back(uint8_t(v[3 + i] >> (8 * b)));
    }
    Access a = Transfer(true, space, address, bytes.data(), length);
    if (a == Access::Dropped) return;
    if (a != Access::Ok) {
        return answer({a == Access::Refused ? kStatusRefused : kStatusDataError}, kWriteSeed);
    }
    const bool jump =
        space == 0xFFFF && length == 4 && (address == kJumpMain || address == kJumpMirror);
    // Only the value 0 written to a jump register leaves the monitor, and a MonitorOnly camera
    // never leaves it.
    if (jump && v[3] == 0) {
        // The camera's firmware starts: it speaks its text commands again (from before the
        // acknowledgement leaves, so a host that has it finds the text commands).
        std::lock_guard<std::mutex> lock(mutex_);
        if (fault_ != Fault::MonitorOnly) monitorMode_ = false;
    }
    answer({0}, kWriteSeed);
}

// Up to 1000 attempts, waiting up to 10 ms for room whenever the terminal is full; any other write
// error ends the reply, so a reply may go out in part.
void SerialFace::Reply(const std::string& text) {
    size_t done = 0;
    for (int spins = 0; done < text.size() && spins < 1000; ++spins) {
        ssize_t n = ::write(master_, text.data() + done, text.size() - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
}

}  // namespace kx2vcam

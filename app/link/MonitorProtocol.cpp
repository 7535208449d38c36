// Boot-monitor line protocol: commands, replies, resynchronisation and chunked transfers.
#include "app/link/MonitorProtocol.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "app/link/MonitorWire.h"
#include "library/foundation/CameraConstants.h"

namespace kx2link {

namespace {

// The same text is printed and then thrown as a const char*, so callers catch a string pointer,
// not an exception object.
const char* const kCantConnect = "Error. Cant connect.\n";
// Characters at positions 0 to 4 of a line may each wait firstCharPolls polls; from the sixth
// character on, each may wait only laterPolls.
constexpr unsigned kFirstCharacters = 5;

void pause(unsigned ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The five byte addresses of the jump register answer late: the monitor may be restarting.
bool isJumpWrite(uint16_t space, uint32_t address, uint32_t jumpRegister) {
    // The >= test comes first so the unsigned difference cannot wrap. For example, a jumpRegister
    // of 0xF3000060 matches addresses 0xF3000060 through 0xF3000064.
    return space == 0xFFFF && address >= jumpRegister && address - jumpRegister <= 4;
}

// The resynchronisation result is ignored; the caller's failure code is returned whatever happened
// on the line.
int resyncedWith(kx2app::CSerialPort* port, int code) {
    mon_resync(port, code);
    return code;
}

// One line with distinct poll limits for the first characters and the rest.
int readLine(kx2app::CSerialPort* port, char* line, unsigned firstCharPolls, unsigned laterPolls) {
    const MonitorTimings& t = monitorTimings();
    int length = 0;
    line[0] = '\0';
    while (true) {
        const unsigned limit = unsigned(length) < kFirstCharacters ? firstCharPolls : laterPolls;
        bool gotChar = false;
        char c = 0;
        // Characters dropped or skipped use up polls of the character they precede, so a line
        // of noise still ends.
        for (unsigned poll = 0; poll < limit; ++poll) {
            // Any Read that does not yield exactly one byte counts as an empty poll and costs a
            // pause of pollPauseMs.
            if (port->Read(&c, 1, false) != 1) {
                pause(t.pollPauseMs);
                continue;
            }
            if (c == '\0') continue;
            // Leading CR or LF bytes are skipped, so the tail of an earlier line's CRLF cannot end
            // this line empty.
            if ((c == '\r' || c == '\n') && length == 0) continue;
            gotChar = true;
            break;
        }
        if (!gotChar) {
            line[length] = '\0';
            // A time-out with nothing read gives -1, and after some characters it gives -2. The
            // partial text stays in `line` and is traced.
            int result = length == 0 ? kLineTimeoutEmpty : kLineTimeoutPartial;
            mon_dump_line(stderr, line, result, "TO");
            return result;
        }
        // The terminator is not stored; the returned length counts only the characters before it.
        if (c == '\r' || c == '\n') {
            line[length] = '\0';
            return length;
        }
        line[length++] = c;
        // With the 1024-byte buffer, 1023 characters are kept and terminated, and the line is cut
        // off as too long.
        if (length >= int(kMonitorLineBuffer) - 1) {
            line[length] = '\0';
            return kLineTooLong;
        }
    }
}

}  // namespace

MonitorTimings& monitorTimings() {
    // A single function-local instance is shared by every caller; tests change its fields through
    // the returned reference.
    static MonitorTimings timings;
    return timings;
}

std::unique_ptr<kx2app::CSerialPort> mon_open_port(const char* name, uint32_t baud) {
    auto port = std::make_unique<kx2app::CSerialPort>(name);
    if (port->LastError() != 0) {
        // The port is released before the throw, so a failed open does not keep it.
        port.reset();
        std::fputs(kCantConnect, stderr);
        throw kCantConnect;
    }
    port->SetBaudRate(baud);
    port->SetDataFormat(0, 8, 0);
    port->SetFlowControl(0, 100, 100, 17, 19);
    port->SetReadTimeouts(1, 0, 0);
    return port;
}

int mon_send(kx2app::CSerialPort* port, const char* text, uint32_t length) {
    if (port == nullptr || text == nullptr) return 0;
    // Both buffers are purged before each command, so stale input from an earlier exchange cannot
    // be taken as this command's reply.
    port->Purge(kx2app::CSerialPort::kClearInput | kx2app::CSerialPort::kClearOutput);
    // This returns the byte count reported by Write, or 0 for a null port or text. Callers compare
    // it with the command's size.
    return int(port->Write(text, length));
}

int mon_read_line(kx2app::CSerialPort* port, char* line, unsigned firstCharPolls) {
    if (port == nullptr || line == nullptr) return kNoPort;
    return readLine(port, line, firstCharPolls, monitorTimings().laterPolls);
}

int mon_resync(kx2app::CSerialPort* port, int code) {
    // A negative incoming code is kept as the failure result; otherwise kResyncFailed is used. For
    // example, -7 fails as -7 and 1234 fails as -98.
    const int failed = code < 0 ? code : kResyncFailed;
    if (port == nullptr) return code < 0 ? code : kNoPort;
    const MonitorTimings& t = monitorTimings();
    static const char kBlankLines[] = "\n\n\n\n";
    char line[kMonitorLineBuffer];
    // Each of the three attempts sends four newlines, waits, drains at most drainLines lines until
    // a read fails, waits again, and then probes with "X".
    for (int attempt = 0; attempt < 3; ++attempt) {
        mon_send(port, kBlankLines, 4);
        pause(t.resyncPauseMs);
        for (unsigned drained = 0; drained < t.drainLines; ++drained) {
            int n = mon_read_line(port, line, t.resyncPolls);
            if (n < 0) break;  // a time-out was traced by the reader; a long line ends it too
            mon_dump_line(stderr, line, n, "FLUSH");
        }
        pause(t.resyncPauseMs);
        mon_send(port, "X\n", 2);
        int n = mon_read_line(port, line, t.resyncPolls);
        // Only an exact match with the monitor's acknowledgement line counts.
        if (n >= 0 && std::strcmp(line, kx2shared::kMonitorAckLine) == 0) {
            // The next line is read, four newlines are sent and one more line is read, all with
            // results ignored. On success the caller's own code is returned unchanged.
            mon_read_line(port, line, t.resyncPolls);
            mon_send(port, kBlankLines, 4);
            mon_read_line(port, line, t.resyncPolls);
            return code;
        }
        char tag[16];
        // The failed probe line is traced with tags ERRRC0 to ERRRC2, one per attempt.
        std::snprintf(tag, sizeof tag, "ERRRC%d", attempt);
        mon_dump_line(stderr, line, n, tag);
    }
    return failed;
}

int mon_read(kx2app::CSerialPort* port, uint16_t space, uint32_t address, uint32_t* words,
             uint32_t length) {
    // `length` must be a multiple of 4 and at most 256; zero is accepted.
    if (port == nullptr || words == nullptr || (length & 3) != 0 || length > kMonitorMaxTransfer) {
        return kBadArguments;
    }
    std::string command = EncodeReadCommand(space, address, length);
    if (mon_send(port, command.data(), uint32_t(command.size())) != int(command.size())) {
        return resyncedWith(port, kShortSend);
    }
    char line[kMonitorLineBuffer];
    int n = mon_read_line(port, line, monitorTimings().replyPolls);
    if (n < 0) return resyncedWith(port, n);

    MonitorReply reply;
    // The reply must start with 'R' and carry no more than kMaxReadReplyNumbers numbers.
    if (!ParseMonitorReply(line, kMaxReadReplyNumbers, &reply) || reply.letter != 'R') {
        return resyncedWith(port, kBadReply);
    }
    const std::vector<uint32_t>& v = reply.numbers;
    if (v.empty()) return resyncedWith(port, kWrongCount);
    // The CRC covers every number but the last, seeded for reads. It is checked before the count,
    // so a damaged count is reported as a CRC mismatch.
    if (v.back() != MonitorCrc(kReadCrcSeed, v.data(), v.size() - 1)) {
        return resyncedWith(port, kCrcMismatch);
    }
    // At least status, count and CRC must be present.
    if (v.size() < 3) return resyncedWith(port, kWrongCount);
    const uint32_t status = v[0], count = v[1];
    // The count must not exceed the request, must be a multiple of 4, and must match the words
    // sent. For example, a count of 8 needs 5 numbers: status, count, two words and the CRC.
    if (count > length || (count & 3) != 0 || v.size() != count / 4 + 3) {
        return resyncedWith(port, kWrongCount);
    }
    // A monitor status is not a line fault, so there is no resynchronisation. For example, status
    // 5 gives -1005.
    if (status != 0) return kMonitorStatusBase - int(status & 0x7FFFFFF);
    for (uint32_t i = 0; i < count / 4; ++i) words[i] = v[2 + i];
    // The result may be fewer bytes than requested; chunked callers treat any value other than the
    // requested length as a failure.
    return int(count);
}

int mon_write(kx2app::CSerialPort* port, uint16_t space, uint32_t address, const uint32_t* words,
              uint32_t length, uint32_t jumpRegister) {
    // `words` may be null only for a zero-length write.
    if (port == nullptr || (length > 0 && words == nullptr) || (length & 3) != 0 ||
        length > kMonitorMaxTransfer) {
        return kBadArguments;
    }
    std::string command;
    // An over-long command is rejected before anything is sent.
    if (!EncodeWriteCommand(space, address, length, words, &command)) return kCommandTooLong;
    if (mon_send(port, command.data(), uint32_t(command.size())) != int(command.size())) {
        return resyncedWith(port, kShortSend);
    }
    const MonitorTimings& t = monitorTimings();
    const bool jump = isJumpWrite(space, address, jumpRegister);
    char line[kMonitorLineBuffer];
    int n = mon_read_line(port, line, jump ? t.jumpReplyPolls : t.replyPolls);
    if (n < 0) {
        // The monitor may restart before it answers a jump: the write counts as done when the
        // monitor can be resynchronised afterwards.
        if (space == 0xFFFF && address == jumpRegister) return mon_resync(port, int(length));
        return resyncedWith(port, n);
    }
    MonitorReply reply;
    if (!ParseMonitorReply(line, kMaxWriteReplyNumbers, &reply) || reply.letter != 'W') {
        return resyncedWith(port, kBadReply);
    }
    const std::vector<uint32_t>& v = reply.numbers;
    if (v.empty()) return resyncedWith(port, kWrongCount);
    if (v.back() != MonitorCrc(kWriteCrcSeed, v.data(), v.size() - 1)) {
        return resyncedWith(port, kCrcMismatch);
    }
    // A write reply carries exactly two numbers: the status and the CRC.
    if (v.size() != 2) return resyncedWith(port, kWrongCount);
    if (v[0] != 0) return kMonitorStatusBase - int(v[0] & 0x7FFFFFF);
    return int(length);
}

int mon_read_chunked(kx2app::CSerialPort* port, uint16_t space, uint32_t address, uint8_t* bytes,
                     uint32_t length) {
    if (length == 0) return 0;
    if (bytes == nullptr) return kBadArguments;
    // This buffer holds one command's data: 64 words.
    uint32_t words[kMonitorMaxTransfer / 4];
    uint32_t done = 0;
    while (done < length) {
        // For example, 600 bytes go as 256, 256 and 88. A length that is not a multiple of 4 makes
        // the last chunk fail mon_read's argument check.
        const uint32_t n = std::min(kMonitorMaxTransfer, length - done);
        int rc = mon_read(port, space, address + done, words, n);
        if (rc != int(n)) {
            // One resynchronisation and one repetition are allowed per chunk; the
            // resynchronisation result is ignored.
            mon_resync(port, kRetryResyncCode);
            rc = mon_read(port, space, address + done, words, n);
            // Partial progress returns the bytes already done. A failure on the first chunk
            // returns its negative code, or 0 if it was a short positive count.
            if (rc != int(n)) return done > 0 ? int(done) : (rc < 0 ? rc : 0);
        }
        // The bytes are the host-order words as they lie in memory.
        std::memcpy(bytes + done, words, n);
        done += n;
    }
    return int(done);
}

int mon_write_chunked(kx2app::CSerialPort* port, uint16_t space, uint32_t address,
                      const uint8_t* bytes, uint32_t length, uint32_t jumpRegister) {
    if (length == 0) return 0;
    if (bytes == nullptr) return kBadArguments;
    uint32_t words[kMonitorMaxTransfer / 4];
    uint32_t done = 0;
    while (done < length) {
        const uint32_t n = std::min(kMonitorMaxTransfer, length - done);
        std::memcpy(words, bytes + done, n);
        int rc = mon_write(port, space, address + done, words, n, jumpRegister);
        if (rc != int(n)) {
            int resync = mon_resync(port, kRetryResyncCode);
            // A lone four-byte write to the jump register counts as done once resynchronisation
            // succeeds, without being sent a second time.
            if (done == 0 && length == 4 && space == 0xFFFF && address == jumpRegister &&
                resync == kRetryResyncCode) {
                return 4;
            }
            rc = mon_write(port, space, address + done, words, n, jumpRegister);
            if (rc != int(n)) return done > 0 ? int(done) : (rc < 0 ? rc : 0);
        }
        done += n;
    }
    return int(done);
}

void mon_dump_line(FILE* stream, const char* text, int length, const char* tag) {
    if (stream == nullptr) return;
    std::string out = "FW:RX:";
    if (tag != nullptr) {
        out += tag;
        out += ':';
    }
    if (text == nullptr) {
        out += "NULL";
    } else {
        // A negative length (an error code) prints the whole NUL-terminated text.
        size_t n = length >= 0 ? size_t(length) : std::strlen(text);
        out += '"';
        for (size_t i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            char esc[8];
            if (c == '"') {
                out += "\\\"";
            } else if (c == '\t') {
                out += "\\t";
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else if (c >= 0x20 && c <= 0x7E) {
                out += char(c);
            } else {
                // Other bytes are printed as three-digit octal; for example, 0x1B prints as \033.
                std::snprintf(esc, sizeof esc, "\\%03o", c);
                out += esc;
            }
        }
        out += '"';
    }
    // The count is appended when the line is tagged or the length is negative. For example, tag
    // "TO" with -2 ends in " [-2]".
    if (tag != nullptr || length < 0) out += " [" + std::to_string(length) + "]";
    out += '\n';
    std::fputs(out.c_str(), stream);
}

}  // namespace kx2link

// The boot monitor's serial line protocol over a COM port: read and write commands with CRC,
// transfers cut into commands of at most 256 bytes, and resynchronisation after lost or garbled
// lines. Used by one thread at a time (the loader's, or a serial-port camera's).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "app/CSerialPort.h"

namespace kx2link {

constexpr uint32_t kMonitorBaudRate = 115200;
constexpr size_t kMonitorLineBuffer = 1024;
constexpr uint32_t kMonitorJumpRegister = 0xF3000060;
// The code a chunked transfer or a link retry resynchronises with.
constexpr int kRetryResyncCode = 1234;

// Results of mon_read_line, mon_read and mon_write besides counts.
constexpr int kLineTimeoutEmpty = -1;
constexpr int kLineTimeoutPartial = -2;
constexpr int kLineTooLong = -3;
constexpr int kBadArguments = -3;
constexpr int kCommandTooLong = -4;
constexpr int kShortSend = -5;
constexpr int kBadReply = -6;
constexpr int kCrcMismatch = -7;
constexpr int kWrongCount = -8;
constexpr int kResyncFailed = -98;
constexpr int kNoPort = -99;
constexpr int kMonitorStatusBase = -1000;  // minus the monitor's status

// Poll limits and pauses of the protocol; tests shorten them.
struct MonitorTimings {
    unsigned pollPauseMs = 1;        // after a poll that brought nothing
    unsigned replyPolls = 1000;      // for each of a reply's first five characters
    unsigned jumpReplyPolls = 4000;  // the same, after a write to the jump register
    unsigned laterPolls = 100;       // for each later character
    unsigned resyncPolls = 250;      // first five characters of lines read while resynchronising
    unsigned resyncPauseMs = 100;
    unsigned drainLines = 64;  // lines thrown away in one drain at most (a chattering line)
};
MonitorTimings& monitorTimings();

// Opens the port at `baud`, 8N1, no flow control, reads that never wait. Throws the text
// "Error. Cant connect.\n" when the port cannot be opened.
std::unique_ptr<kx2app::CSerialPort> mon_open_port(const char* name, uint32_t baud);
int mon_send(kx2app::CSerialPort* port, const char* text, uint32_t length);
int mon_read_line(kx2app::CSerialPort* port, char* line, unsigned firstCharPolls);
int mon_resync(kx2app::CSerialPort* port, int code);
// Words in host order; `length` in bytes (a multiple of 4, at most 256). A write to the jump
// register of the monitor window in use may go unanswered.
int mon_read(kx2app::CSerialPort* port, uint16_t space, uint32_t address, uint32_t* words,
             uint32_t length);
int mon_write(kx2app::CSerialPort* port, uint16_t space, uint32_t address, const uint32_t* words,
              uint32_t length, uint32_t jumpRegister = kMonitorJumpRegister);
// Bytes are the bytes of the host-order words as they lie in memory.
int mon_read_chunked(kx2app::CSerialPort* port, uint16_t space, uint32_t address, uint8_t* bytes,
                     uint32_t length);
int mon_write_chunked(kx2app::CSerialPort* port, uint16_t space, uint32_t address,
                      const uint8_t* bytes, uint32_t length,
                      uint32_t jumpRegister = kMonitorJumpRegister);
void mon_dump_line(FILE* stream, const char* text, int length, const char* tag);

}  // namespace kx2link

// Wire format of the boot monitor's serial line protocol: "R space address length crc" and
// "W space address length words... crc" commands, their replies, and the CRC-16 that guards
// each line against damage (not against forgery). Pure encoding and decoding, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kx2link {

constexpr uint16_t kReadCrcSeed = 0x7AB7;
constexpr uint16_t kWriteCrcSeed = 0x2A12;
// Longest data of one command, in bytes.
constexpr uint32_t kMonitorMaxTransfer = 256;
// Longest command line, "\n" included.
constexpr size_t kMonitorMaxCommandLine = 1022;
// Numbers a read reply may carry, and a write reply.
constexpr size_t kMaxReadReplyNumbers = 70;
constexpr size_t kMaxWriteReplyNumbers = 4;

// CRC-16, polynomial 0x1021, most significant bit first, no reflection, no final inversion;
// each number is fed as its four bytes, most significant first.
uint16_t MonitorCrc(uint16_t seed, const uint32_t* numbers, size_t count);

// "R %x %x %x %x\n".
std::string EncodeReadCommand(uint16_t space, uint32_t address, uint32_t length);
// "W %x %x %x" then " %x" per word, then " %x\n"; false when the line would exceed
// kMonitorMaxCommandLine characters.
bool EncodeWriteCommand(uint16_t space, uint32_t address, uint32_t length, const uint32_t* words,
                        std::string* line);

struct MonitorReply {
    char letter = 0;
    std::vector<uint32_t> numbers;
};

// Splits a reply line into its letter and hexadecimal numbers. False (a spoiled reply) when a
// token is not a 32-bit hexadecimal number or there are more than `maxNumbers` of them.
bool ParseMonitorReply(const char* line, size_t maxNumbers, MonitorReply* reply);

}  // namespace kx2link

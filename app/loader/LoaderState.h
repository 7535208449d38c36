// Process-wide state of the firmware loader (target architecture, byte order, flash identity)
// and the pauses it makes. One loader run at a time, on the thread that runs it; unguarded.
#pragma once

#include <cstdint>

namespace kx2loader {

enum TargetArch : uint32_t {
    kArchNone = 0,
    kArchArm = 1,         // "arm", "thumb"
    kArchC6x = 2,         // "c6x"
    kArchMicroblaze = 3,  // "mb", "microblaze"
    kArchCm1 = 4,         // "cm1"
};

extern uint32_t targetArch;
extern bool bigEndianTarget;
extern uint32_t flashChipId;
extern uint32_t flashBaseSetting;

// Swaps a word between host and target order on a big-endian target; its own inverse.
uint32_t toDeviceEndian32(uint32_t value);
uint16_t toDeviceEndian16(uint16_t value);

// Architecture by name (case-insensitive); kArchNone for an unknown name.
uint32_t archFromName(const char* name);

// Little-endian loads and stores of host memory (the link delivers memory bytes that way).
uint32_t load32(const uint8_t* p);
uint16_t load16(const uint8_t* p);
void store32(uint8_t* p, uint32_t value);
void store16(uint8_t* p, uint16_t value);

// Every wait of the loader in milliseconds, and the bounds of its loops; tests shorten them.
struct LoaderTimings {
    unsigned monitorRetryPauseMs = 100;  // after a failed read of the monitor's identity
    unsigned monitorReadAttempts = 202;  // failed identity reads in a row before giving up
    unsigned armPauseIdleMs = 500;       // after arming an idle monitor
    unsigned armPauseBusyMs = 100;       // after arming a busy monitor
    unsigned armAttempts = 300;          // arming commands before giving up
    unsigned jumpPollLongMs = 300;       // before jump polls 2 to 6
    unsigned jumpPollShortMs = 100;      // before the other jump polls
    unsigned jumpPolls = 30;
    unsigned erasePollMs = 100;
    unsigned erasePolls = 30;
    unsigned eraseAttempts = 4;
    unsigned eepromReadPauseMs = 10;
    unsigned eepromWritePauseMs = 20;
};
LoaderTimings& loaderTimings();
void pauseMs(unsigned ms);

}  // namespace kx2loader

// The boot-monitor link: one way for the firmware loader to read and write a camera's registers
// (space 0xFFFF) and its boot monitor's memory (space 0xD001), through the camera library or a
// COM port. Process-wide and unguarded: one loader run at a time, on the thread that runs it.
#pragma once

#include <cstdint>
#include <memory>

#include "app/link/LinkBackend.h"
#include "app/link/SerialLinkPort.h"

namespace kx2link {

constexpr uint16_t kRegisterSpace = 0xFFFF;
constexpr uint16_t kMemorySpace = 0xD001;
constexpr uint32_t kBusOptionsRegister = 0xF0000408;
constexpr uint32_t kDefaultJumpRegister = 0xF3000060;
constexpr uint32_t kInitialMaxBlockSize = 128;
constexpr uint32_t kWriteFailed = 0xFFFFFFFF;

// Pauses of the link, in milliseconds; tests shorten them.
struct LinkTimings {
    unsigned reconnectPauseMs = 100;  // between reconnection tries
    unsigned reconnectTries = 6;
    unsigned closeRetryPauseMs = 500;    // before the second release of a context
    unsigned blockFallbackPauseMs = 10;  // before a failed block is retried as one quadlet
};
LinkTimings& linkTimings();

// The link record. Allocated by the first vlk_init and reused by every later one.
struct LinkContext {
    std::unique_ptr<SerialLinkPort> port;  // serial path
    bool hasContext = false;               // library path (the context cell is present)
    LinkBackend::Handle context = nullptr;
    uint32_t serialNumber = 0;  // key for reconnecting; 0: no reconnection
    // The monitor's jump register in the window in use; a serial write to it may go unanswered.
    uint32_t jumpRegister = kDefaultJumpRegister;
};

extern LinkContext* linkContext;
// Largest transfer of one memory request in bytes (a multiple of 4, at least 4).
extern uint32_t maxBlockSize;

// The library path's backend: the camera library's C interface unless another is installed.
void vlk_set_backend(std::shared_ptr<LinkBackend> backend);
std::shared_ptr<LinkBackend> vlk_backend();
// The serial path's opener: OpenSerialMonitorPort (a real COM port) unless another is installed;
// a null opener restores that default.
void vlk_set_serial_opener(SerialLinkOpener opener);

// Opens a link to the camera at enumeration index `node` (no selector), with the serial number
// in `selector` (digits), or on COM port `node` (selector containing "COM"). Null on failure;
// a library context created on the way stays in the record for vlk_close to release.
LinkContext* vlk_init(unsigned node, const char* selector);
int vlk_read_quad(LinkContext* link, uint32_t address, uint32_t* value);
int vlk_write_quad(LinkContext* link, uint32_t address, uint32_t value);
bool vlk_read_mem(LinkContext* link, uint32_t address, void* buffer, uint32_t count);
bool vlk_write_mem(LinkContext* link, uint32_t address, const void* data, uint32_t count);
uint32_t vlk_write_mem_block(LinkContext* link, uint32_t address, const void* data, uint32_t count);
bool vlk_write_mem_quad(LinkContext* link, uint32_t address, uint32_t value);
bool vlk_reconnect(LinkContext* link);
// Ends the current link: releases the library context (once more after a pause when the first
// release fails) or closes the serial port.
void vlk_close();
void vlk_close_port(std::unique_ptr<SerialLinkPort>& port);

}  // namespace kx2link

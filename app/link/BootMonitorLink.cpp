// The boot-monitor link: register quadlets and monitor memory over the camera library's C
// interface (with reconnection by serial number and one retry) or over a serial port.
#include "app/link/BootMonitorLink.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/link/LibraryLinkBackend.h"
#include "app/link/SerialMonitorPort.h"
#include "library/foundation/Error.h"

namespace kx2link {

// Keeps one process-wide link record: vlk_init resets it and opens either a COM port or a
// camera-library context, and each later read or write takes the library path when the record
// holds a context and the serial path otherwise. Library transfers go through libraryTransfer,
// which repeats a wire failure once, then rebuilds the context by serial number through
// vlk_reconnect for one last try. Memory transfers are cut into aligned blocks of at most
// maxBlockSize bytes, with unaligned heads and tails done a quadlet at a time. vlk_close releases
// whatever vlk_init opened and keeps the record for reuse.
LinkContext* linkContext = nullptr;
// This file only ever lowers it, in openLibrary, and vlk_init does not restore it, so a smaller
// camera's limit stays in force for later links in the same process.
uint32_t maxBlockSize = kInitialMaxBlockSize;

namespace {

std::unique_ptr<LinkContext> linkRecord;  // owns *linkContext for the life of the process
// Created on first use by openLibrary unless one was installed with vlk_set_backend.
std::shared_ptr<LinkBackend> backend;
// Left empty, openSerial falls back to OpenSerialMonitorPort.
SerialLinkOpener serialOpener;

// Zero skips the sleep entirely, so timings set to 0 cost nothing.
void pause(unsigned ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Transfers never cross the end of the 32-bit address space.
bool rangeOk(uint32_t address, uint32_t count) {
    // Summed in 64 bits so the check cannot wrap: address 0xFFFFFFFC with count 4 reaches exactly
    // 0x100000000 and passes, while count 5 is refused.
    return uint64_t(address) + count <= 0x100000000ull;
}

// The block size in force, kept usable even if a caller stored a bad value.
uint32_t blockSize() {
    // Rounds down to whole quadlets with a floor of one: 130 gives 128, and 2 gives 0, which
    // becomes 4.
    uint32_t size = maxBlockSize & ~3u;
    return size < 4 ? 4 : size;
}

// One library transfer with the link's recovery. A transfer that failed on the wire (a request
// or its answer lost, a garbled answer) is sent once more on the same context first: on a lossy
// network that costs one time-out, where rebuilding the context costs discovery and some fifty
// requests, each exposed to the same loss. Every transfer of an update may be repeated: memory
// and register writes only set values. Only when that fails too, or when the context itself
// failed, is the context rebuilt for the one retry after it.
template <typename Transfer>
bool libraryTransfer(LinkContext* link, Transfer transfer) {
    if (!backend) return false;
    int rc = transfer();
    if (rc == 0) return true;
    // Only LowLevelFailure earns the repeat on the same context; any other nonzero code goes
    // straight to rebuilding.
    if (rc == int(Korvex2::ErrorType::LowLevelFailure) && transfer() == 0) return true;
    // Without a serial number or a backend, vlk_reconnect refuses and the transfer is not tried
    // again.
    if (!vlk_reconnect(link)) return false;
    return transfer() == 0;
}

bool libraryRead(LinkContext* link, uint16_t space, uint32_t address, uint32_t* words,
                 uint32_t quadlets) {
    return libraryTransfer(link, [&] {
        // The lambda reads link->context on each call, so a retry after vlk_reconnect uses the new
        // context.
        return backend->ReadRegisterBlock(link->context, space, address, words, quadlets);
    });
}

bool libraryWrite(LinkContext* link, uint16_t space, uint32_t address, const uint32_t* words,
                  uint32_t quadlets) {
    return libraryTransfer(link, [&] {
        return backend->WriteRegisterBlock(link->context, space, address, words, quadlets);
    });
}

// One aligned block of monitor memory, `count` a multiple of 4.
bool readBlock(LinkContext* link, uint32_t address, uint8_t* out, uint32_t count) {
    // The words pass through a temporary quadlet vector and memcpy, so out need not be 4-byte
    // aligned.
    if (link->hasContext) {
        std::vector<uint32_t> words(count / 4);
        if (!libraryRead(link, kMemorySpace, address, words.data(), count / 4)) return false;
        std::memcpy(out, words.data(), count);
        return true;
    }
    if (!link->port) return false;
    // The serial path succeeds only when the port reports exactly count bytes moved.
    return link->port->ReadChunked(kMemorySpace, address, out, count) == int(count);
}

bool writeBlock(LinkContext* link, uint32_t address, const uint8_t* data, uint32_t count) {
    if (link->hasContext) {
        std::vector<uint32_t> words(count / 4);
        std::memcpy(words.data(), data, count);
        return libraryWrite(link, kMemorySpace, address, words.data(), count / 4);
    }
    if (!link->port) return false;
    // The jump register is handed to the port, since a serial write to it may go unanswered.
    return link->port->WriteChunked(kMemorySpace, address, data, count, link->jumpRegister) ==
           int(count);
}

void releaseContext(LinkContext* link) {
    if (!link->hasContext) return;
    if (backend && link->context != nullptr) {
        if (backend->DestroyContext(link->context) != 0) {
            // The second release's result is ignored; the record drops the context either way.
            pause(linkTimings().closeRetryPauseMs);
            backend->DestroyContext(link->context);
        }
    }
    link->context = nullptr;
    link->hasContext = false;
}

bool allDigits(const char* text) {
    // An empty selector is refused rather than read as serial 0.
    if (*text == '\0') return false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

LinkContext* openSerial(LinkContext* link, unsigned node) {
    // Nodes above 63 fall back to port 0; ports 10 and up need the device-path form, so node 12
    // opens "\\.\COM12" and node 3 opens "COM3".
    unsigned port = node <= 63 ? node : 0;
    char name[32];
    if (port <= 9) {
        std::snprintf(name, sizeof name, "COM%u", port);
    } else {
        std::snprintf(name, sizeof name, "\\\\.\\COM%u", port);
    }
    link->port = serialOpener ? serialOpener(name) : OpenSerialMonitorPort(name);
    if (!link->port) {
        std::fprintf(stderr, "Error: invalid COM port\n");
        return nullptr;
    }
    return link;
}

LinkContext* openLibrary(LinkContext* link, unsigned node, const char* selector) {
    if (!backend) backend = std::make_shared<LibraryLinkBackend>();
    LinkBackend::Handle context = nullptr;
    int rc = backend ? backend->CreateContext(&context) : 1;
    if (rc != 0) {
        std::fprintf(stderr, "Error in kx2CreateContext, Error Code: %d\n", rc);
        return nullptr;
    }
    // Recorded before the camera lookup, so on any later failure the context stays in the record
    // for vlk_close to release.
    link->hasContext = true;
    link->context = context;

    uint32_t serial = 0;
    Korvex2::NRVGuid guid;
    if (selector != nullptr) {
        unsigned long long value = 0;
        if (!allDigits(selector) ||
            (value = std::strtoull(selector, nullptr, 10)) > 0xFFFFFFFFull) {
            std::fprintf(stderr, "Error: Invalid non-Numeric serial\n");
            return nullptr;
        }
        serial = uint32_t(value);
        rc = backend->GetCameraFromSerialNumber(context, serial, &guid);
    } else {
        rc = backend->GetCameraFromIndex(context, node, &guid);
    }
    if (rc != 0) {
        std::fprintf(stderr, "Error possible bad node or wrong serial number, Error Code: %d\n",
                     rc);
        return nullptr;
    }
    rc = backend->Connect(context, &guid);
    if (rc != 0) {
        std::fprintf(stderr, "Error in kx2CreateContext, Error Code: %d\n", rc);
        return nullptr;
    }
    // A camera opened by index is asked for its serial so reconnection has a key; if that fails
    // the serial stays 0 and reconnection is off.
    if (serial == 0 && backend->GetSerialNumber(context, &serial) != 0) serial = 0;
    link->serialNumber = serial;

    uint32_t options = 0;
    // Library reads return 4 on success; this one already runs with retry and reconnection, since
    // the serial is set.
    if (vlk_read_quad(link, kBusOptionsRegister, &options) != 4) return nullptr;
    // Bits 12 to 15 of the bus options are an exponent: field 9 gives 2<<9 = 1024, which leaves
    // 128 in force; field 5 gives 64, which lowers maxBlockSize to 64; field 0 gives 2, which
    // fails the open.
    uint32_t payload = 2u << ((options >> 12) & 0xF);
    if (payload == 2 && payload < maxBlockSize) return nullptr;
    if (payload < maxBlockSize) maxBlockSize = payload;
    return link;
}

}  // namespace

LinkTimings& linkTimings() {
    static LinkTimings timings;
    return timings;
}

void vlk_set_backend(std::shared_ptr<LinkBackend> b) { backend = std::move(b); }
std::shared_ptr<LinkBackend> vlk_backend() { return backend; }
void vlk_set_serial_opener(SerialLinkOpener opener) { serialOpener = std::move(opener); }

LinkContext* vlk_init(unsigned node, const char* selector) {
    if (!linkRecord) {
        // The nothrow form turns an allocation failure into a null return instead of an exception.
        linkRecord.reset(new (std::nothrow) LinkContext);
        if (!linkRecord) {
            std::fprintf(stderr, "vlk_init:  malloc error.\n");
            return nullptr;
        }
    }
    linkContext = linkRecord.get();
    LinkContext* link = linkContext;
    // Resetting the port closes any previous serial link before the new one opens.
    link->port.reset();
    link->hasContext = false;
    link->context = nullptr;
    link->serialNumber = 0;
    link->jumpRegister = kDefaultJumpRegister;
    // Any selector containing "COM" picks the serial path, and node then names the port number.
    if (selector != nullptr && std::strstr(selector, "COM") != nullptr) {
        return openSerial(link, node);
    }
    return openLibrary(link, node, selector);
}

int vlk_read_quad(LinkContext* link, uint32_t address, uint32_t* value) {
    // Address 0 is refused; the library path returns 4 on success, and the serial path returns
    // whatever the port returns.
    if (link == nullptr || address == 0 || value == nullptr) return -1;
    if (link->hasContext) {
        return libraryRead(link, kRegisterSpace, address, value, 1) ? 4 : -1;
    }
    if (!link->port) return -1;
    return link->port->ReadQuad(address, value);
}

int vlk_write_quad(LinkContext* link, uint32_t address, uint32_t value) {
    if (link == nullptr || address == 0) return -1;
    if (link->hasContext) {
        return libraryWrite(link, kRegisterSpace, address, &value, 1) ? 4 : -1;
    }
    if (!link->port) return -1;
    return link->port->WriteQuad(address, value, link->jumpRegister);
}

bool vlk_read_mem(LinkContext* link, uint32_t address, void* buffer, uint32_t count) {
    if (link == nullptr || address == 0 || buffer == nullptr) return false;
    if (!rangeOk(address, count)) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        uint32_t at = address + done;
        uint32_t remaining = count - done;
        // Unaligned heads and tails shorter than a quadlet are copied from the quadlet that holds
        // them. For address 0x1002 and count 8: 2 bytes from quadlet 0x1000, then a 4-byte block
        // at 0x1004, then 2 bytes from quadlet 0x1008.
        if ((at & 3) != 0 || remaining < 4) {
            uint32_t aligned = at & ~3u;
            // The quadlet at address 0 would be refused by the calls below, so it fails here.
            if (aligned < 4) return false;
            uint8_t quad[4];
            if (!readBlock(link, aligned, quad, 4)) return false;
            uint32_t skip = at - aligned;
            uint32_t n = std::min(4 - skip, remaining);
            std::memcpy(out + done, quad + skip, n);
            done += n;
            continue;
        }
        // Masking keeps every block whole quadlets; the 1 to 3 bytes left over go through the
        // branch above.
        uint32_t n = std::min(blockSize(), remaining & ~3u);
        if (!readBlock(link, at, out + done, n)) return false;
        done += n;
    }
    return true;
}

bool vlk_write_mem(LinkContext* link, uint32_t address, const void* data, uint32_t count) {
    if (link == nullptr || address == 0 || data == nullptr) return false;
    if (!rangeOk(address, count)) return false;
    const auto* in = static_cast<const uint8_t*>(data);
    uint32_t done = 0;
    while (done < count) {
        uint32_t at = address + done;
        uint32_t remaining = count - done;
        if ((at & 3) != 0 || remaining < 4) {
            uint32_t aligned = at & ~3u;
            if (aligned < 4) return false;
            uint8_t quad[4];
            // Read-modify-write, so the bytes of the quadlet outside the range keep their values.
            if (!readBlock(link, aligned, quad, 4)) return false;
            uint32_t skip = at - aligned;
            uint32_t n = std::min(4 - skip, remaining);
            std::memcpy(quad + skip, in + done, n);
            if (!writeBlock(link, aligned, quad, 4)) return false;
            done += n;
            continue;
        }
        uint32_t n = std::min(blockSize(), remaining & ~3u);
        if (writeBlock(link, at, in + done, n)) {
            done += n;
            continue;
        }
        // After a failed block only its first quadlet is retried, at most twice; the loop then
        // resumes 4 bytes on and tries a full block again.
        pause(linkTimings().blockFallbackPauseMs);
        if (vlk_write_mem_block(link, at, in + done, 4) != 4 &&
            vlk_write_mem_block(link, at, in + done, 4) != 4) {
            return false;
        }
        done += 4;
    }
    return true;
}

uint32_t vlk_write_mem_block(LinkContext* link, uint32_t address, const void* data,
                             uint32_t count) {
    // Only whole quadlets are accepted here, so any count not divisible by 4 fails at once.
    if (link == nullptr || address == 0 || data == nullptr || (count & 3) != 0) {
        return kWriteFailed;
    }
    if (!rangeOk(address, count)) return kWriteFailed;
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(data),
                              static_cast<const uint8_t*>(data) + count);
    return writeBlock(link, address, copy.data(), count) ? count : kWriteFailed;
}

bool vlk_write_mem_quad(LinkContext* link, uint32_t address, uint32_t value) {
    if (link == nullptr || address == 0) return false;
    uint8_t bytes[4];
    // The value's bytes are written in host byte order.
    std::memcpy(bytes, &value, 4);
    return writeBlock(link, address, bytes, 4);
}

bool vlk_reconnect(LinkContext* link) {
    // Only a library link with a known serial can be rebuilt.
    if (link == nullptr || !link->hasContext || link->serialNumber == 0 || !backend) {
        return false;
    }
    // The old context is released before any try; if every try fails, link->context stays null
    // while hasContext stays true.
    if (link->context != nullptr) backend->DestroyContext(link->context);
    link->context = nullptr;
    const LinkTimings& t = linkTimings();
    // With the default timings that is six tries 100 ms apart, with no pause before the first.
    for (unsigned attempt = 0; attempt < t.reconnectTries; ++attempt) {
        if (attempt > 0) pause(t.reconnectPauseMs);
        LinkBackend::Handle context = nullptr;
        if (backend->CreateContext(&context) != 0) continue;
        Korvex2::NRVGuid guid;
        if (backend->GetCameraFromSerialNumber(context, link->serialNumber, &guid) == 0 &&
            backend->Connect(context, &guid) == 0) {
            link->context = context;
            return true;
        }
        backend->DestroyContext(context);
    }
    return false;
}

void vlk_close() {
    LinkContext* link = linkContext;
    if (link == nullptr) return;
    // Both steps run; only one of the two paths is in use, and the record stays allocated for the
    // next vlk_init.
    releaseContext(link);
    vlk_close_port(link->port);
}

void vlk_close_port(std::unique_ptr<SerialLinkPort>& port) { port.reset(); }

}  // namespace kx2link

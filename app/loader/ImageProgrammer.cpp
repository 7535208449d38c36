// Bank choice, monitor restart, erase, write and verify of each image; end of the run.
#include "app/loader/ImageProgrammer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/loader/FlashGeometry.h"
#include "app/loader/LoaderReporting.h"
#include "app/loader/LoaderState.h"
#include "library/foundation/CameraConstants.h"

namespace kx2loader {

namespace {

// Transfer size for every piecewise read and write over the link.
constexpr uint32_t kPiece = 1024;
constexpr uint32_t kResetWordAddress = 0xFFFF8000;
constexpr uint32_t kMicroblazeResetAddress = 0x02000008;

// Half-open range: start is inside, end is not.
struct Bank {
    uint32_t start = 0;
    uint32_t end = 0;
    bool contains(uint32_t address) const { return start <= address && address < end; }
};

Bank writableBank(const LoaderRun& run) {
    Bank bank;
    if (const char* reason = findWritableBank(run.link, run.monitorBase, &bank.start, &bank.end)) {
        fwFatal("%s\n", reason);
    }
    return bank;
}

// The monitor copy to restart from before writing the image, or 0 for none.
uint32_t restartCandidate(const LoaderRun& run, const FirmwareImage& image, Bank* bank) {
    // For Microblaze, `bank` is set to the image's own block, capped at 0xFFFFFFFF, because its
    // writable bank is not looked up again after the restart.
    const uint32_t b0 = run.bootAddress0, b1 = run.bootAddress1;
    const uint32_t total = image.header.totalLength();
    switch (targetArch) {
        case kArchMicroblaze: {
            bank->start = image.address;
            bank->end =
                uint32_t(std::min<uint64_t>(uint64_t(image.address) + total, 0xFFFFFFFFull));
            uint64_t imageEnd = uint64_t(image.address) + image.length;
            uint32_t candidate = b1;
            // Prefers b0 when it starts past imageEnd, else b0 when both copies lie within it and
            // b0 comes first, else b1. Example: an image at 0x1000 with length 0x2000 ends at
            // 0x3000, so a b0 of 0x4000 is chosen. A candidate outside the flash means no restart.
            if (b0 > imageEnd) {
                candidate = b0;
            } else if (b1 <= imageEnd && b0 < b1) {
                candidate = b0;
            }
            return flashContains(candidate, 1) ? candidate : 0;
        }
        case kArchC6x:
            // C6x restarts from b0 only when b0 lies in the writable bank.
            return bank->contains(b0) ? b0 : 0;
        // Cm1 never restarts.
        case kArchCm1:
            return 0;
        default: {
            uint32_t candidate = 0;
            // An image outside the writable bank needs a restart from the copy inside it, so that
            // the other bank becomes writable. An image inside it needs the copy outside: b0 when
            // b1 is inside, and b1 when b0 is. No fitting copy is fatal.
            if (!bank->contains(image.address)) {
                candidate = bank->contains(b0) ? b0 : bank->contains(b1) ? b1 : 0;
            } else {
                candidate = bank->contains(b1) ? b0 : bank->contains(b0) ? b1 : 0;
            }
            if (candidate == 0) {
                fwFatal("can't figure out what monitor to jump to: %08X [%X/%X]\n", bank->start, b0,
                        b1);
            }
            return candidate;
        }
    }
}

void restartMonitor(LoaderRun& run, const FirmwareImage& image, Bank* bank) {
    uint32_t candidate = restartCandidate(run, image, bank);
    // Without a restart, the reboot task's 0x10000 units are taken off the total because they are
    // never counted.
    if (candidate == 0) {
        if (run.progress) progressTotal -= 0x10000;
        return;
    }
    ProgressTask task;
    progressBegin(&task, "reboot", candidate, 0x10000, progressEnabled);
    if (const char* reason = monitorJump(run.link, candidate, run.monitorBase, &task)) {
        fwFatal("%08X: can't restart monitor: %s\n", image.address, reason);
    }
    monitorHandshake(run.link, run.monitorBase, &task);
    // After the restart the writable bank is read again, and the image must now lie in it.
    if (targetArch != kArchMicroblaze) {
        *bank = writableBank(run);
        if (!bank->contains(image.address)) {
            fwFatal("%08x: would overwrite active bank: %08X..%08X\n", image.address, bank->start,
                    bank->end - 1);
        }
    }
    progressEnd(&task);
}

// Returns true when every word of the sector reads 0xFFFFFFFF; otherwise it reports the first
// other word and its address. A failed read is fatal.
bool sectorErased(const LoaderRun& run, uint32_t start, uint32_t size, uint32_t* badAddress,
                  uint32_t* badValue) {
    std::vector<uint8_t> piece(kPiece);
    for (uint32_t off = 0; off < size; off += kPiece) {
        uint32_t n = std::min(kPiece, size - off);
        if (!kx2link::vlk_read_mem(run.link, start + off, piece.data(), n)) {
            fwFatal("%08X: can't verify erase\n", start + off);
        }
        for (uint32_t i = 0; i + 4 <= n; i += 4) {
            uint32_t word = load32(&piece[i]);
            if (word != 0xFFFFFFFF) {
                *badAddress = start + off + i;
                *badValue = word;
                return false;
            }
        }
    }
    return true;
}

void eraseSector(LoaderRun& run, const FirmwareImage& image, uint32_t start, uint32_t size,
                 ProgressTask* task) {
    uint32_t badAddress = 0, badValue = 0;
    // With this debug flag, a sector that already reads blank is left alone.
    if (run.debug(kDebugSkipErased) && sectorErased(run, start, size, &badAddress, &badValue)) {
        return;
    }
    // The sector is zeroed before erasing unless the debug flag turns this off.
    if (!run.debug(kDebugNoZeroFill)) {
        std::vector<uint8_t> zeros(kPiece, 0);
        for (uint32_t off = 0; off < size; off += kPiece) {
            if (!kx2link::vlk_write_mem(run.link, start + off, zeros.data(),
                                        std::min(kPiece, size - off))) {
                fwFatal("%08X: can't pre-zero sector\n", start + off);
            }
        }
    }
    const LoaderTimings& t = loaderTimings();
    const uint32_t eraseRegister = run.monitorBase + kMonEraseRegister;
    // Each attempt writes the sector start to the erase register and polls until the register
    // reads 1. A timeout, or under kDebugReadErased a sector that does not read blank, moves on to
    // the next attempt, and running out of attempts is fatal.
    for (unsigned attempt = 0; attempt < t.eraseAttempts; ++attempt) {
        if (kx2link::vlk_write_quad(run.link, eraseRegister, start) != 4) {
            fwFatal("%08X: erase wr failed: %08X\n", image.address, start);
        }
        uint32_t value = 0;
        bool done = false;
        for (unsigned poll = 0; poll < t.erasePolls && !done; ++poll) {
            pauseMs(t.erasePollMs);
            // Progress grows by 8192 per poll only while it is under 0xE000, however long the
            // erase takes.
            if (task->done < 0xE000) progressAdvance(task, 8192);
            done = kx2link::vlk_read_quad(run.link, eraseRegister, &value) == 4 && value == 1;
        }
        if (!done) {
            if (!run.progress) fwPrint("%08X: erase failed (%d)\n", image.address, int(value));
            continue;
        }
        if (run.debug(kDebugReadErased)) {
            if (!sectorErased(run, start, size, &badAddress, &badValue)) {
                fwPrint("%08X: erase failed: %08X\n", badAddress, badValue);
                continue;
            }
            fwPrint("%08X: erase okay: %08X\n", image.address, start);
        }
        return;
    }
    fwFatal("%08X: aborting\n", image.address);
}

void eraseImage(LoaderRun& run, const FirmwareImage& image, const Bank& bank) {
    ProgressTask task;
    progressBegin(&task, "erase", image.address, 0x10000, progressEnabled);
    // The do-while erases at least one sector even for a total length of 0. Example on 0x1F00CB:
    // an image at 0xFF00C000 with total 0x4000 erases the 8 KB sectors at 0xFF00C000 and
    // 0xFF00E000, then stops at 0xFF010000.
    const uint64_t end = uint64_t(image.address) + image.header.totalLength();
    uint64_t at = image.address;
    // Each sector from the image's start up to the end of its block.
    do {
        uint32_t size = 0, index = 0;
        uint32_t start = findFlashSector(uint32_t(at), &size, &index);
        // A sector outside the writable bank, or no sector found, is fatal before anything is
        // erased there.
        if (!bank.contains(start) || size == 0) {
            fwFatal("%08X: illegal erase: %08X\n", image.address, start);
        }
        if (!run.progress) {
            fwPrint("%08X: erase SA%02u: %X..%X\n", image.address, index, start, start + size - 1);
        }
        eraseSector(run, image, start, size, &task);
        at = uint64_t(start) + size;
    } while (at < end);
    progressEnd(&task);
}

void writeImage(LoaderRun& run, const FirmwareImage& image) {
    const uint32_t a = image.address;
    const uint8_t* data = image.data.data();
    // Bytes 8 to 11 go first, then the rest from byte 8 in 1024-byte pieces, and the first eight
    // bytes last. An image cut short therefore keeps its first eight bytes as the erase left them.
    if (!kx2link::vlk_write_mem(run.link, a + 8, data + 8, 4)) {
        fwFatal("%08X: data write failed: %08X..%08X\n", a, a + 8, a + 11);
    }
    ProgressTask task;
    progressBegin(&task, "write", a, image.length, progressEnabled);
    for (uint32_t off = 8; off < image.length;) {
        uint32_t n = std::min(kPiece, image.length - off);
        if (!kx2link::vlk_write_mem(run.link, a + off, data + off, n)) {
            fwFatal("%08X: data write failed: %08X..%08X\n", a, a + off, a + off + n - 1);
        }
        off += n;
        // Progress counts from byte 8, where the loop starts.
        progressSet(&task, off - 8);
    }
    if (!kx2link::vlk_write_mem(run.link, a, data, 8)) {
        fwFatal("%s%08X: data write failed: %08X..%08X\n", run.progress ? "\n" : "", a, a, a + 7);
    }
    progressEnd(&task);
}

void dumpMismatch(uint32_t address, const uint8_t* expected, const uint8_t* actual,
                  uint32_t length) {
    // Prints one line per 16 bytes: the expected words, then the words read, then okay or error. A
    // short last row is zero-padded in both, and only its real bytes are compared.
    for (uint32_t g = 0; g < length; g += 16) {
        uint32_t n = std::min<uint32_t>(16, length - g);
        uint8_t e[16], r[16];
        std::memset(e, 0, sizeof e);
        std::memset(r, 0, sizeof r);
        std::memcpy(e, expected + g, n);
        std::memcpy(r, actual + g, n);
        bool same = std::memcmp(e, r, n) == 0;
        fwPrint("%s: %08X:  %08X %08X %08X %08X   %08X %08X %08X %08X %s\n", "data mismatch",
                address + g, load32(e), load32(e + 4), load32(e + 8), load32(e + 12), load32(r),
                load32(r + 4), load32(r + 8), load32(r + 12), same ? "okay" : "error");
    }
}

void verifyImage(LoaderRun& run, const FirmwareImage& image) {
    ProgressTask task;
    progressBegin(&task, "verify", image.address, image.length, progressEnabled);
    const char* held = nullptr;
    const char* failure = nullptr;
    std::vector<uint8_t> piece(kPiece);
    // A failed read, or a mismatch without kDebugRepairVerify, stops the loop.
    for (uint32_t off = 0; off < image.length && failure == nullptr;) {
        uint32_t n = std::min(kPiece, image.length - off);
        const uint32_t at = image.address + off;
        const uint8_t* expected = image.data.data() + off;
        if (!kx2link::vlk_read_mem(run.link, at, piece.data(), n)) {
            failure = "read failed";
        } else if (std::memcmp(piece.data(), expected, n) != 0) {
            if (!run.debug(kDebugRepairVerify)) {
                dumpMismatch(at, expected, piece.data(), n);
                failure = "data mismatch";
            } else {
                held = "data mismatch";
                if (!kx2link::vlk_read_mem(run.link, at, piece.data(), n)) {
                    failure = "read failed";
                } else if (std::memcmp(piece.data(), expected, n) == 0) {
                    held = "transient data mismatch";
                } else if (!kx2link::vlk_write_mem(run.link, at, expected, n)) {
                    failure = "verify rewrite failed";
                } else {
                    held = "data mismatch (recovered)";
                }
            }
        }
        off += n;
        progressSet(&task, off);
    }
    if (held != nullptr || failure != nullptr) {
        // A held message is reported in preference to a failure.
        fwFatal("%08X: %s\n", image.address, held != nullptr ? held : failure);
    }
    progressEnd(&task);
}

}  // namespace

void programImages(LoaderRun& run) {
    for (FirmwareImage& image : run.images) {
        if (image.state == kStateSkip) continue;
        // Each image gets a freshly read writable bank before any restart, since the previous
        // image may have moved the monitor.
        Bank bank = writableBank(run);
        restartMonitor(run, image, &bank);
        const uint64_t end = uint64_t(image.address) + image.header.totalLength();
        // The end is 64-bit, so a block reaching past 0xFFFFFFFF also fails this test.
        if (bank.end < end) {
            fwFatal("%08X..%08X: spans banks (%x,%x,%x)!\n", image.address, uint32_t(end),
                    image.address, image.header.totalLength(), bank.end);
        }
        // Erase, write and verify must run in this order, all inside the bank checked above.
        eraseImage(run, image, bank);
        writeImage(run, image);
        verifyImage(run, image);
        image.release();
    }
}

void finishRun(LoaderRun& run) {
    ProgressTask task;
    // Tops the position up to past the total; a position already there needs one unit, not a
    // difference that wraps.
    const uint32_t rest =
        progressPosition < progressTotal ? progressTotal - progressPosition + 1 : 1;
    // Example: a total of 0x50000 at position 0x4F000 gives 0x1001.
    progressBegin(&task, "restart", 0, rest, progressEnabled);
    const uint32_t jumpRegister = run.monitorBase + kMonJumpRegister;
    // An explicit jump address takes precedence over a reboot.
    if (run.jumpAddress != 0) {
        monitorJump(run.link, run.jumpAddress, run.monitorBase, nullptr);
    } else if (run.reboot) {
        uint32_t flags = 0;
        switch (targetArch) {
            case kArchC6x:
                fwWarning("don't known how to reset 6cx arch\n");
                break;
            case kArchMicroblaze:
                // If writing 0 to the jump register fails, the reset word is set to all ones and
                // then cleared.
                if (kx2link::vlk_write_quad(run.link, jumpRegister, 0) != 4) {
                    fwWarning("not sure how to reset microblaze arch\n");
                    kx2link::vlk_write_mem_quad(run.link, kMicroblazeResetAddress, 0xFFFFFFFF);
                    kx2link::vlk_write_mem_quad(run.link, kMicroblazeResetAddress, 0);
                }
                break;
            case kArchCm1:
                fwWarning("don't known how to reset cm1 arch\n");
                break;
            default:
                // When the flags register can be read, 0 goes to the jump register; otherwise the
                // reset value is written to the fixed reset word.
                if (kx2link::vlk_read_quad(run.link, run.monitorBase + kMonFlags, &flags) == 4) {
                    kx2link::vlk_write_quad(run.link, jumpRegister, 0);
                } else {
                    kx2link::vlk_write_mem_quad(run.link, kResetWordAddress,
                                                kx2shared::kMonitorResetValue);
                }
                break;
        }
    }
    progressEnd(&task);
}

}  // namespace kx2loader

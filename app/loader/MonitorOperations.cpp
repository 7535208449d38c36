// Boot-monitor handshake, jump and EEPROM updates.
#include "app/loader/MonitorOperations.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/loader/FirmwareImage.h"
#include "app/loader/LoaderState.h"
#include "library/foundation/CameraConstants.h"

namespace kx2loader {

using kx2link::vlk_read_quad;
using kx2link::vlk_write_quad;

// EEPROM registers sit at the primary monitor base even when -O moved the monitor to the alternate
// one. Any other base is used unchanged.
uint32_t eepromBase(uint32_t monitorBase) {
    return monitorBase == kAlternateMonitorBase ? kMonitorBase : monitorBase;
}

// Reads state, vendor and version, checks vendor and version, and returns once the state equals
// the armed word. Otherwise it writes the armed word, pauses and reads again. It gives up after
// armAttempts arming writes or monitorReadAttempts failed reads in a row.
void monitorHandshake(kx2link::LinkContext* link, uint32_t base, ProgressTask* task) {
    const LoaderTimings& t = loaderTimings();
    // The monitor's busy states share the top 16 bits of the armed word. Any other non-idle state
    // is fatal.
    constexpr uint32_t kArmedFamily = kx2shared::kMonitorArmedWord >> 16;
    for (unsigned arms = 0;; ++arms) {
        uint32_t state = 0, vendor = 0, version = 0;
        // If any of the three reads fails, all three are retried. failures is reset on each arming
        // round.
        for (unsigned failures = 0;;) {
            if (vlk_read_quad(link, base + kMonState, &state) == 4 &&
                vlk_read_quad(link, base + kMonVendor, &vendor) == 4 &&
                vlk_read_quad(link, base + kMonVersion, &version) == 4) {
                break;
            }
            if (++failures >= t.monitorReadAttempts) fwFatal("can't read monitor spec\n");
            pauseMs(t.monitorRetryPauseMs);
            progressAdvanceIf(task, 4096);
        }
        if (vendor != kx2shared::kMakerVendorId || version != kx2shared::kMonitorInterfaceVersion) {
            fwFatal("unsupported monitor: %06X/%06X\n", vendor, version);
        }
        bool idle = state == kx2shared::kMonitorIdleWord;
        if (!idle && (state >> 16) != kArmedFamily) {
            fwFatal("device in unknown state: %08X\n", state);
        }
        if (state == kx2shared::kMonitorArmedWord) return;
        // A monitor that never leaves its busy states would hold the run forever.
        if (arms >= t.armAttempts) fwFatal("monitor does not arm: %08X\n", state);
        if (vlk_write_quad(link, base + kMonState, kx2shared::kMonitorArmedWord) != 4) {
            fwFatal("monitor arm cmd failed\n");
        }
        // After arming, an idle monitor gets the longer pause and a larger progress step than a
        // busy one.
        pauseMs(idle ? t.armPauseIdleMs : t.armPauseBusyMs);
        progressAdvanceIf(task, idle ? 0x8000 : 0x400);
    }
}

// Arms the monitor, reads the image header at address and writes the header's entry point to the
// jump register. It then polls until the monitor or the bus answers. Returns readFlashHeader's
// reason when the header is refused, otherwise null, even when no poll answered.
const char* monitorJump(kx2link::LinkContext* link, uint32_t address, uint32_t base,
                        ProgressTask* task) {
    monitorHandshake(link, base, task);
    FirmwareHeader header{};
    readMemoryOrFatal(link, address, header.bytes, kHeaderSize, "header rd %08X failed\n");
    if (const char* reason = readFlashHeader(link, address, &header, nullptr)) return reason;
    // The jump register takes the entry point as it lies in the header (target order).
    if (vlk_write_quad(link, base + kMonJumpRegister, load32(header.bytes + kHdrEntryPoint)) != 4) {
        fwFatal("jump wr failed\n");
    }
    const LoaderTimings& t = loaderTimings();
    for (unsigned poll = 1; poll <= t.jumpPolls; ++poll) {
        // With the default timings, the polls wait at most 100 + 5×300 + 24×100 = 4000 ms.
        bool longPause = poll >= 2 && poll <= 6;
        pauseMs(longPause ? t.jumpPollLongMs : t.jumpPollShortMs);
        progressAdvanceIf(task, longPause ? 0x3000 : 0x1000);
        uint32_t value = 0;
        // Any successful read of the monitor state or the bus liveness register ends the wait; the
        // value itself is not checked.
        if (vlk_read_quad(link, base + kMonState, &value) == 4 ||
            vlk_read_quad(link, kBusInfoLiveness, &value) == 4) {
            break;
        }
    }
    return nullptr;
}

// Changes a word one byte lane at a time. The word is re-read before each lane, so earlier lanes'
// writes are seen. Each write replaces only the differing lane and is retried once. A final read
// must equal value, or the run fails. Example: current 0x11223344, value 0x11AA3344; only lane 2
// differs, so one write of 0x11AA3344 is made.
void eepromWriteWord(kx2link::LinkContext* link, uint32_t address, uint32_t value) {
    const LoaderTimings& t = loaderTimings();
    for (uint32_t lane = 0; lane < 4; ++lane) {
        uint32_t current = 0;
        if (vlk_read_quad(link, address, &current) != 4) {
            fwFatal("can't read eeprom info: %08X\n", address);
        }
        uint32_t mask = 0xFFu << (8 * lane);
        if ((current & mask) == (value & mask)) continue;
        uint32_t next = (current & ~mask) | (value & mask);
        fwPrint("eeprom:%08X:%08X=>%08X\n", address, current, next);
        pauseMs(t.eepromWritePauseMs);
        if (vlk_write_quad(link, address, next) != 4) {
            pauseMs(t.eepromWritePauseMs);
            if (vlk_write_quad(link, address, next) != 4) {
                fwFatal("can't write eeprom info: %08X\n", address + lane);
            }
        }
        pauseMs(t.eepromWritePauseMs);
    }
    pauseMs(t.eepromWritePauseMs);
    uint32_t readBack = 0;
    if (vlk_read_quad(link, address, &readBack) != 4) {
        fwFatal("can't verify eeprom info: %08X\n", address);
    }
    if (readBack != value) {
        fwFatal("%08X: eeprom write failed: %08X <> %08X\n", address, readBack, value);
    }
}

// Edits one byte inside its aligned word. Example: address 0x1006 edits word 0x1004 at shift 16.
// There is no write when the byte already matches, and the whole new word is read back.
void eepromWriteByte(kx2link::LinkContext* link, uint32_t address, uint8_t value) {
    uint32_t reg = address & ~3u;
    uint32_t shift = (address & 3) * 8;
    uint32_t current = 0;
    if (vlk_read_quad(link, reg, &current) != 4) fwFatal("can't read eeprom info: %08X\n", reg);
    if (((current >> shift) & 0xFF) == value) return;
    uint32_t next = (current & ~(0xFFu << shift)) | (uint32_t(value) << shift);
    fwPrint("eeprom:%08X:%08X=>%08X\n", reg, current, next);
    if (vlk_write_quad(link, reg, next) != 4) fwFatal("can't write eeprom info: %08X\n", address);
    uint32_t readBack = 0;
    if (vlk_read_quad(link, reg, &readBack) != 4) fwFatal("can't verify eeprom info: %08X\n", reg);
    if (readBack != next) fwFatal("%08X: eeprom write failed: %08X <> %08X\n", reg, readBack, next);
}

namespace {

// One ':'-separated group of up to four values: features (hex), serial (decimal) and two tweak
// words (hex). given marks which were supplied.
struct Channel {
    bool given[4] = {false, false, false, false};
    uint32_t value[4] = {0, 0, 0, 0};
    bool any() const { return given[0] || given[1] || given[2] || given[3]; }
};

// mode is the last of U, M or O in the prefix. U and M fix the group count at one and two. O
// derives serials per channel and lets channels inherit features.
struct EepromSpec {
    char mode = 'U';
    bool noChecks = false;
    std::vector<Channel> channels;
};

// Parses the -E text; returns false (after the warning) when it names no channel.
bool parseEepromSpec(const EepromChannelRequest& r, EepromSpec* spec) {
    const char* p = r.spec.c_str();
    const char* prog = r.program.c_str();
    for (; *p == 'U' || *p == 'M' || *p == 'O' || *p == 'Z'; ++p) {
        if (*p == 'Z') {
            spec->noChecks = true;
        } else {
            spec->mode = *p;
        }
    }
    if (*p == '\0') {
        fwWarning("%s: -E %s: too few options\n", prog, r.spec.c_str());
        return false;
    }
    Channel channel;
    unsigned valueIndex = 0;
    for (;;) {
        if (valueIndex >= 4) fwFatal("%s: -E too many options\n", prog);
        // The second value is the decimal serial, so only a decimal digit can start it.
        int radix = valueIndex == 1 ? 10 : 16;
        char* end = nullptr;
        if (std::isxdigit(static_cast<unsigned char>(*p)) &&
            (radix == 16 || std::isdigit(static_cast<unsigned char>(*p)))) {
            errno = 0;
            unsigned long long v = std::strtoull(p, &end, radix);
            // A value cut to 32 bits would land in the camera's EEPROM without a word.
            if (errno == ERANGE || v > 0xFFFFFFFFull) {
                fwFatal("%s: -E %s: number too large\n", prog, r.spec.c_str());
            }
            // Zero is refused for every value.
            if (v == 0) fwFatal("%s: -E %s: illegal zero\n", prog, r.spec.c_str());
            channel.given[valueIndex] = true;
            channel.value[valueIndex] = uint32_t(v);
            p = end;
        }
        if (*p == '.') {
            ++valueIndex;
            ++p;
            continue;
        }
        if (*p == ':' || *p == '\0') {
            if (spec->channels.size() >= 16) fwFatal("%s: -E too many options\n", prog);
            spec->channels.push_back(channel);
            if (*p == '\0') break;
            channel = Channel();
            valueIndex = 0;
            ++p;
            continue;
        }
        fwFatal("%s: -E %s: funny option\n", prog, r.spec.c_str());
    }
    if ((spec->mode == 'U' && spec->channels.size() != 1) ||
        (spec->mode == 'M' && spec->channels.size() != 2)) {
        fwFatal("%s: -E %s: miss-formed option\n", prog, r.spec.c_str());
    }
    while (spec->channels.size() < 16) spec->channels.push_back(spec->channels.back());
    return true;
}

// An explicit serial wins. In O mode the channel number fills the low nibble: serial 0x123 on
// channel 2 gives 0x1232.
uint32_t channelSerial(const EepromSpec& spec, const Channel& c, uint32_t serial, uint32_t n) {
    if (c.given[1]) return c.value[1];
    return spec.mode == 'O' ? (serial << 4) | n : serial;
}

}  // namespace

// Parses the spec and finds the serial and channel count. It applies any patch, then reads,
// rebuilds and rewrites each channel's eight-word record.
void updateEepromChannels(kx2link::LinkContext* link, uint32_t base,
                          const EepromChannelRequest& r) {
    const char* prog = r.program.c_str();
    EepromSpec spec;
    if (!parseEepromSpec(r, &spec)) return;
    const uint32_t e = eepromBase(base);

    uint32_t serial = r.serial;
    // The serial comes from the hardware-info register only when the request does not supply one.
    if (!r.serialGiven && vlk_read_quad(link, base + kMonHardwareInfo, &serial) != 4) {
        fwFatal("%s: can't read hwinfo serial number\n", prog);
    }
    if (serial == 0 || serial == 0xFFFFFFFF) {
        fwFatal("%s: funny hwinfo serial number: %x\n", prog, serial);
    }
    uint32_t count = 0;
    if (vlk_read_quad(link, base + kMonChannelCount, &count) != 4) {
        fwFatal("%s: can't read num eeprom channels\n", prog);
    }
    // A count outside 1 to 15 is accepted as the old single-channel interface. This needs the
    // first record to read as erased or to carry the magic.
    if (count < 1 || count > 15) {
        uint32_t first = 0;
        if (vlk_read_quad(link, e + kEepromChannelStride, &first) != 4 ||
            (first != 0xFFFFFFFF && (first & 0xFFFFFF) != kEepromMagic)) {
            fwFatal("%s: funny num eeprom channels: %u\n", prog, count);
        }
        fwWarning("%s: old eeprom interface\n", prog);
        count = 1;
    }
    // A patch requires the camera's serial to equal the old serial. The new serial then fills
    // every channel that has no explicit serial.
    if (r.patch) {
        if (serial != r.patchOldSerial) {
            fwFatal("%s: patch snum mismatch: %u <> %u\n", prog, r.patchOldSerial, serial);
        }
        serial = r.patchNewSerial;
        for (Channel& c : spec.channels) {
            if (!c.given[1]) {
                c.given[1] = true;
                c.value[1] = serial;
            }
        }
    }
    if ((spec.mode == 'U' && count > 1) || (spec.mode == 'M' && count > 2)) {
        fwFatal("%s: too many eeprom channels\n", prog);
    }
    // Consistency checks are off with Z, with -F, or when patching.
    const bool checks = !(spec.noChecks || r.force || r.patch);
    uint32_t previousFeatures = 0;
    bool havePrevious = false;
    for (uint32_t n = 0; n < count; ++n) {
        // A copy, so O-mode inheritance of features does not change spec.
        Channel c = spec.channels[n];
        // Channel n's record starts n+1 strides above the EEPROM base.
        const uint32_t record = e + kEepromChannelStride * (n + 1);
        uint32_t cur[8];
        bool skip = false;
        for (uint32_t w = 0; w < 8 && !skip; ++w) {
            pauseMs(loaderTimings().eepromReadPauseMs);
            if (vlk_read_quad(link, record + 4 * w, &cur[w]) == 4) continue;
            uint32_t status = 1;
            // An unreadable first word is tolerated only if no values were given for this channel
            // and the monitor reports the channel's status as zero. The channel is then skipped;
            // any other failed read is fatal.
            if (w == 0 && !c.any() &&
                vlk_read_quad(link, base + kMonChannelStatus + 16 * n, &status) == 4 &&
                status == 0) {
                fwWarning("%s: skipping eeprom %u\n", prog, n);
                skip = true;
            } else {
                fwFatal("can't read eeprom info: %08X\n", record + 4 * w);
            }
        }
        if (skip) continue;
        uint32_t next[8];
        const uint32_t headerVersion = cur[0] >> 24;
        // A record is recognized by the magic in its low 24 bits and a version above 7 in its top
        // byte.
        const bool known = (cur[0] & 0xFFFFFF) == kEepromMagic && headerVersion > 7;
        // Version 0x10 records are translated to the current layout: words 2 and 3 are kept, word
        // 4 is erased and the serial is recomputed. The tweak words are taken from the spec or
        // erased. Only U and O modes may do this.
        if (known && headerVersion == 0x10) {
            if (spec.mode != 'U' && spec.mode != 'O') {
                fwFatal("%s: eeprom: can't translate eeprom\n", prog);
            }
            next[0] = kEepromHeader;
            next[1] = c.given[0] ? c.value[0] : cur[1];
            next[2] = cur[2];
            next[3] = cur[3];
            next[4] = 0xFFFFFFFF;
            next[5] = channelSerial(spec, c, serial, n);
            next[6] = c.given[2] ? c.value[2] : 0xFFFFFFFF;
            next[7] = c.given[3] ? c.value[3] : 0xFFFFFFFF;
            if (checks && c.given[0] && c.value[0] != cur[1]) {
                fwFatal("%s: eeprom: features[0] mismatch: %X vs %X \n", prog, c.value[0], cur[1]);
            }
        } else if (known) {
            // For any other known version, stored words are kept and only given values override
            // them. Checks then forbid changing features, serial or tweak words, and accept only
            // header version 0x20.
            std::memcpy(next, cur, sizeof next);
            next[0] = kEepromHeader;
            if (c.given[0]) next[1] = c.value[0];
            if (c.given[1]) next[5] = c.value[1];
            if (c.given[2]) next[6] = c.value[2];
            if (c.given[3]) next[7] = c.value[3];
            if (checks) {
                if (next[1] != cur[1]) {
                    fwFatal("%s: eeprom: features[0] mismatch: %X vs %X \n", prog, next[1], cur[1]);
                }
                if (next[5] != cur[5]) {
                    fwFatal("%s: eeprom: snum mismatch: %u vs %u \n", prog, next[5], cur[5]);
                }
                for (int w : {6, 7}) {
                    if (next[w] != cur[w]) {
                        fwFatal("%s: eeprom: tweak mismatch: %X vs %X \n", prog, next[w], cur[w]);
                    }
                }
                if (headerVersion != 0x20) fwFatal("%s: funny eeprom header: %08X\n", prog, cur[0]);
            }
        } else {
            // An unrecognized or blank record is built from scratch and needs features. In O mode
            // a later channel inherits the previous channel's features.
            if (spec.mode == 'O' && n > 0 && !c.given[0] && havePrevious) {
                c.given[0] = true;
                c.value[0] = previousFeatures;
            }
            if (!c.given[0]) fwFatal("missing board info for eeprom %u\n", n);
            next[0] = kEepromHeader;
            next[1] = c.value[0];
            next[2] = 0xFFFFFFFF;
            next[3] = 0xFFFFFF00;
            next[4] = 0xFFFFFFFF;
            next[5] = channelSerial(spec, c, serial, n);
            next[6] = c.given[2] ? c.value[2] : 0xFFFFFFFF;
            next[7] = c.given[3] ? c.value[3] : 0xFFFFFFFF;
        }
        previousFeatures = next[1];
        havePrevious = true;
        // Written from word 7 down to word 0, so the header word that makes a record recognized is
        // written last.
        for (int w = 7; w >= 0; --w) eepromWriteWord(link, record + 4 * uint32_t(w), next[w]);
    }
}

// Packs the length, version, an 8-bit checksum and the tag into one word. The checksum is the low
// byte of length + tag + version + each byte. Example: bytes 01 02 with version 3 give sum 8 +
// kTweakTag.
uint32_t TweakRecord::word() const {
    uint32_t sum = uint32_t(bytes.size()) + kTweakTag + version;
    for (uint8_t b : bytes) sum += b;
    return (uint32_t(bytes.size() & 0xFF) << 24) | ((version & 0xFF) << 16) | ((sum & 0xFF) << 8) |
           kTweakTag;
}

// Format "version:hexbytes", e.g. "3:0102" gives version 3 and bytes 01 02. Only uppercase hex
// digits are accepted. At most 512 digits are allowed, and the count must be even. A version above
// 0xFF is stored as 0xFFFFFFFF.
TweakRecord parseTweakRecord(const char* program, const char* spec) {
    TweakRecord tweak;
    char* end = nullptr;
    unsigned long version = std::strtoul(spec, &end, 16);
    if (end == spec || *end != ':') fwFatal("%s: -T bad tweak version\n", program);
    tweak.version = version > 0xFF ? 0xFFFFFFFF : uint32_t(version);
    const char* digits = end + 1;
    size_t n = std::strlen(digits);
    if (n > 512) fwFatal("%s: -T tweak info overflow\n", program);
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (n % 2 != 0) fwFatal("%s: -T bad tweak info\n", program);
    for (size_t i = 0; i < n; i += 2) {
        int hi = nibble(digits[i]), lo = nibble(digits[i + 1]);
        if (hi < 0 || lo < 0) fwFatal("%s: -T bad tweak info\n", program);
        tweak.bytes.push_back(uint8_t(hi << 4 | lo));
    }
    return tweak;
}

void writeTweakRecord(kx2link::LinkContext* link, uint32_t base, const char* program,
                      const TweakRecord& tweak) {
    if (bigEndianTarget) fwFatal("can't eeprom tweak other endian\n");
    const uint32_t word = tweak.word();
    fwPrint("tweak: mag=%02X sum=%02X ver=%02X len=%u", kTweakTag, (word >> 8) & 0xFF,
            tweak.version, unsigned(tweak.bytes.size()));
    for (uint8_t b : tweak.bytes) fwPrint(" %02X", b);
    fwPrint("\n");
    const uint32_t e = eepromBase(base);
    uint32_t count = 0;
    if (vlk_read_quad(link, base + kMonChannelCount, &count) != 4) {
        fwFatal("%s: can't read num eeprom channels\n", program);
    }
    // Only single-channel cameras are accepted, and their first record must hold exactly
    // kEepromHeader.
    if (count != 1) fwFatal("%s: unsupported num eeprom channels: %u\n", program, count);
    uint32_t header = 0;
    if (vlk_read_quad(link, e + kEepromChannelStride, &header) != 4 || header != kEepromHeader) {
        fwFatal("%s: funny eeprom: %08X\n", program, header);
    }
    uint32_t current = 0;
    // Unless the tag word already equals the final word, it is first reset to the bare tag. Then
    // the bytes are written, and the full word goes last, so the final length and checksum appear
    // only after the bytes are in place.
    if (vlk_read_quad(link, e + kEepromTweakWord, &current) != 4 || current != word) {
        eepromWriteWord(link, e + kEepromTweakWord, kTweakTag);
    }
    for (size_t i = 0; i < tweak.bytes.size(); ++i) {
        eepromWriteByte(link, e + kEepromTweakBytes + uint32_t(i), tweak.bytes[i]);
    }
    eepromWriteWord(link, e + kEepromTweakWord, word);
}

}  // namespace kx2loader

// Option parsing of loadFirmware.
#include "app/loader/LoaderOptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/loader/ImageBuilders.h"
#include "app/loader/LoaderReporting.h"
#include "app/loader/LoaderState.h"

namespace kx2loader {

// A non-permuting option scanner. It returns each option letter in turn and stops at the first
// word that does not start with '-'. index, position and lastWord carry over between calls, so one
// parser must serve the whole vector. Example: {"prog","-BQ","-N","3","a.zip"} yields 'B', 'Q',
// 'N' (argument "3"), then -1 with index left at 4.
int OptionParser::next(int argc, char** argv, const char* options) {
    option = '?';
    argument = nullptr;
    if (argv == nullptr || argc <= 0) {
        index = 1;
        return -1;
    }
    for (;;) {
        // A fresh parser (index 0), or one that has run past the end, restarts at argv[1] and
        // forgets the word it was inside.
        if (index < 1 || index > argc) {
            index = 1;
            position = 1;
            lastWord = nullptr;
        }
        // argv[argc] is not read: a caller's vector need not end in a null.
        const char* word = index < argc ? argv[index] : nullptr;
        if (word == nullptr) {
            index = argc;
            return -1;
        }
        // position counts letters inside lastWord. If the caller moved index to another word,
        // scanning restarts after that word's dash.
        if (word != lastWord) position = 1;
        lastWord = word;
        if (position == 1) {
            // The first operand ends the scan. index stays on it so the caller can collect
            // operands from there.
            if (word[0] != '-') return -1;
            // A lone "-" and any word starting with "--" are consumed and end the scan.
            if (word[1] == '\0' || word[1] == '-') {
                ++index;
                return -1;
            }
        }
        // Every letter of a grouped word such as "-BQ" has been used, so the scan moves to the
        // next word.
        if (word[position] == '\0') {
            ++index;
            position = 1;
            lastWord = nullptr;
            continue;
        }
        const char letter = word[position];
        // ':' marks arguments in the option string, so it is never accepted as a letter itself.
        const char* found = letter == ':' ? nullptr : std::strchr(options, letter);
        option = letter;
        ++position;
        // For an unknown letter, option holds it and position has already moved on, so the next
        // call continues in the same word.
        if (found == nullptr) return '?';
        if (found[1] != ':') return letter;
        // An attached argument, as in "-N3", is the rest of the word.
        if (word[position] != '\0') {
            argument = word + position;
            ++index;
        } else if (index + 1 < argc) {
            argument = argv[index + 1];
            index += 2;
        } else {
            // The option is last and its argument is missing: every word is consumed and '?' is
            // returned, which the caller turns into the usage text.
            index = argc;
            return '?';
        }
        position = 1;
        lastWord = nullptr;
        return letter;
    }
}

namespace {

// A hexadecimal number of at most 32 bits; `end` receives where it stops.
bool parseHex32(const char* text, uint32_t* value, const char** end) {
    // Requiring a leading hex digit rejects the whitespace and sign that strtoull would skip.
    // Values above 32 bits fail instead of being cut. Example: "1000:2000" yields 0x1000 with end
    // on the ':'.
    if (text == nullptr || !std::isxdigit(static_cast<unsigned char>(*text))) return false;
    char* stop = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &stop, 16);
    if (errno == ERANGE || v > 0xFFFFFFFFull) return false;
    *value = uint32_t(v);
    *end = stop;
    return true;
}

bool parseDecimal(const char* text, unsigned long* value) {
    // The whole text must be decimal digits; "12x" and "-1" fail.
    if (text == nullptr || !std::isdigit(static_cast<unsigned char>(*text))) return false;
    char* end = nullptr;
    *value = std::strtoul(text, &end, 10);
    return *end == '\0';
}

// One architecture per run: repeating the same name is accepted, a different one is fatal. This
// also applies after -C or -M have set it. Microblaze is the only name that makes the target
// big-endian.
void setArchitecture(LoaderRun& run, const char* name) {
    uint32_t arch = archFromName(name);
    if (arch == kArchNone) fwFatal("%s: -a %s: unknown arch\n", run.program, name);
    if (targetArch != kArchNone && targetArch != arch) {
        fwFatal("%s: -a %s: can't switch arch\n", run.program, name);
    }
    targetArch = arch;
    bigEndianTarget = arch == kArchMicroblaze;
}

// Colon-separated hex addresses, e.g. "FF004000:FF0F0000". Duplicates are dropped,
// first-appearance order is kept. Any bad entry, including the empty one after a trailing colon,
// is fatal.
void addAddresses(LoaderRun& run, const char* list) {
    const char* p = list;
    for (;;) {
        uint32_t address = 0;
        const char* end = nullptr;
        if (!parseHex32(p, &address, &end)) fwFatal("%s: bad addr list: %s\n", run.program, list);
        if (std::find(run.addresses.begin(), run.addresses.end(), address) == run.addresses.end()) {
            run.addresses.push_back(address);
        }
        p = end;
        if (*p != ':') break;
        ++p;
    }
    run.addressFilter = true;
}

void parsePatch(LoaderRun& run, const char* spec) {
    unsigned oldSerial = 0, newSerial = 0, oldWord = 0, newWord = 0;
    int consumed = 0;
    // %n is not counted in sscanf's result, so a full long form converts 4 items. The
    // spec[consumed] test rejects trailing text. Example: "100:AB=101:AC" takes the long form,
    // "100=101" the short one.
    if (std::sscanf(spec, "%u:%x=%u:%x%n", &oldSerial, &oldWord, &newSerial, &newWord, &consumed) ==
            4 &&
        spec[consumed] == '\0') {
        run.patchLongForm = true;
        run.patchOldWord1 = oldWord;
        run.patchNewWord1 = newWord;
    } else if (std::sscanf(spec, "%u=%u%n", &oldSerial, &newSerial, &consumed) == 2 &&
               spec[consumed] == '\0') {
        run.patchLongForm = false;
    } else {
        fwFatal("%s: bad patch specification: %s\n", run.program, spec);
    }
    run.patch = true;
    run.patchOldSerial = oldSerial;
    run.patchNewSerial = newSerial;
    // Applying a patch raises strictness to 999 whatever -U gave.
    run.strictness = 999;
    fwPrint("patch boot-zero: %s\n", spec);
}

}  // namespace

// Options are applied in command-line order, and the last setting of a value wins. Images are
// appended in option order. Words left after the options become package paths.
int parseLoaderOptions(int argc, char** argv, LoaderRun& run) {
    OptionParser parser;
    for (;;) {
        int c = parser.next(argc, argv, kLoaderOptionString);
        if (c == -1) break;
        const char* arg = parser.argument;
        unsigned long n = 0;
        switch (c) {
            case '@':
                // A missing or bad -@ value sets bit 0. The bit number wraps modulo 32, so -@33
                // sets bit 1 (kDebugTimestamps).
                if (!parseDecimal(arg, &n)) n = 0;
                run.debugBits |= 1u << (n % 32);
                break;
            case 'W':
                // 0 would never finish a transfer and other sizes would misalign every block.
                if (!parseDecimal(arg, &n) || n < 4) {
                    fwFatal("%s: bad block size: -W %s\n", run.program, arg);
                }
                // The size is capped at 1 MiB and rounded down to a multiple of 4: -W 4099 gives
                // 4096.
                kx2link::maxBlockSize = uint32_t(std::min<unsigned long>(n, 0x100000)) & ~3u;
                break;
            case 'B':
                run.reboot = true;
                break;
            case 'Z':
                run.checkOnly = true;
                run.verbose = true;
                break;
            case 'C':
                targetArch = kArchC6x;
                run.noInfoCompare = true;
                break;
            case 'P':
                run.progress = true;
                break;
            case 'F':
                run.force = true;
                break;
            case 'U':
                ++run.strictness;
                break;
            case 'X':
                // This is a toggle, so giving -X twice restores the default.
                run.dropAfterMust = !run.dropAfterMust;
                break;
            case '1':
                // Forces one word per transfer. A later -W or -O replaces it, since the last
                // setting wins.
                kx2link::maxBlockSize = 4;
                break;
            case 'Q':
                run.verbose = !run.verbose;
                break;
            case 'O':
                kx2link::maxBlockSize = 32;
                // eepromBase maps this alternate base back to the primary one for EEPROM access.
                run.monitorBase = kAlternateMonitorBase;
                break;
            case 'r':
                // fwFatal throws, so control never falls into the next case.
                fwFatal("%s: unsupported option: -r\n", run.program);
            case 'M': {
                // An -M with no architecture chosen yet fixes ARM. A later -a naming another
                // architecture is then fatal.
                if (targetArch == kArchNone) {
                    targetArch = kArchArm;
                    bigEndianTarget = false;
                }
                FirmwareImage image;
                // The builders return null on success and the reason text otherwise.
                if (const char* reason = buildFileImage(arg, &image)) {
                    fwFatal("%s: %s: -M %s\n", run.program, reason, arg);
                }
                run.images.push_back(std::move(image));
                break;
            }
            case 'S': {
                FirmwareImage image;
                if (const char* reason = buildInfoImage(arg, &image, run.hardware)) {
                    fwFatal("%s: %s: -S %s\n", run.program, reason, arg);
                }
                run.infoGiven = true;
                run.images.push_back(std::move(image));
                break;
            }
            case 'E':
                run.eepromGiven = true;
                run.eepromSpec = arg;
                break;
            case 'A':
                addAddresses(run, arg);
                break;
            case 'a':
                setArchitecture(run, arg);
                break;
            case 'T':
                run.tweak = parseTweakRecord(run.program, arg);
                break;
            case 'D': {
                FirmwareImage image;
                // Every failing result is fatal, so only kBuilt reaches push_back.
                switch (buildRawImage(arg, &image)) {
                    case RawImage::kBuilt:
                        break;
                    case RawImage::kBadAddress:
                        fwFatal("%s: bad addr: -D %s\n", run.program, arg);
                    case RawImage::kBadData:
                        fwFatal("%s: bad data: -D %s\n", run.program, arg);
                    case RawImage::kTooLarge:
                        fwFatal("%s: file too large: -D %s\n", run.program, arg);
                }
                run.images.push_back(std::move(image));
                break;
            }
            case 'R':
                run.selector = arg;
                break;
            case 'N':
                // Accepts node ids 0 to 63; the default of 64 in LoaderRun lies outside this
                // range.
                if (!parseDecimal(arg, &n) || n > 63) {
                    fwFatal("%s: bad node id: %s\n", run.program, arg);
                }
                run.node = unsigned(n);
                break;
            case 'J': {
                const char* end = nullptr;
                // The whole -J argument must be hex, with no trailing text.
                if (!parseHex32(arg, &run.jumpAddress, &end) || *end != '\0') {
                    fwFatal("%s: bad jump: -J%s\n", run.program, arg);
                }
                break;
            }
            case 'p':
                parsePatch(run, arg);
                break;
            default:
                // Reached for unknown letters, missing arguments and -? itself.
                std::printf("usage: %s [options] zip\n", run.program);
                std::fflush(stdout);
                return 2;
        }
    }
    // Operands start at the first non-option word; the loop also stops at a null entry.
    for (int i = parser.index; i < argc && argv[i] != nullptr; ++i) run.packages.push_back(argv[i]);
    return 0;
}

}  // namespace kx2loader

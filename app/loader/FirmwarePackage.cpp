// Zip reading and the "file-list" text of firmware packages.
#include "app/loader/FirmwarePackage.h"

#include <unzip.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "app/loader/FlashGeometry.h"
#include "app/loader/LoaderState.h"

namespace kx2loader {

namespace {

// Longest word scanLine accepts for %s, such as an entry name.
constexpr size_t kMaxEntryName = 1023;
// Deflate gives at most about 1032 bytes for each byte it stores; an entry that declares more
// than that cannot be read to its size, so nothing is allocated for it.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Covers entries whose stored size is tiny: an entry storing 0 bytes may still declare up to 1024.
constexpr uint64_t kDeflateSlack = 1024;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isDec(char c) { return c >= '0' && c <= '9'; }

struct ArchiveCloser {
    void operator()(void* archive) const { unzClose(archive); }
};
using Archive = std::unique_ptr<void, ArchiveCloser>;

// The opened archive and its file list; both released at the end of the package.
struct OpenPackage {
    std::string path;
    std::vector<uint8_t> fileList;
    const char* text() const { return reinterpret_cast<const char*>(fileList.data()); }
};

OpenPackage openPackage(const char* program, const char* path) {
    // Opened only to report an unreadable archive early; readZipEntry reopens it by path.
    Archive archive(unzOpen64(path));
    if (!archive) fwFatal("%s: bad file file: %s\n", program, path);
    archive.reset();
    OpenPackage package;
    package.path = path;
    uint64_t declared = 0;
    // The file list may be no larger than the largest flash chip.
    switch (readZipEntry(path, "file-list", &package.fileList, largestFlashChipSize(), &declared)) {
        case EntryRead::kRead:
            break;
        // fwFatal does not return, so these cases never fall through.
        case EntryRead::kTooLarge:
            fwFatal("%s: entry too large: %s (%llu bytes)\n", program, "file-list",
                    static_cast<unsigned long long>(declared));
        case EntryRead::kMissing:
            fwFatal("%s: missing file list: %s\n", program, path);
    }
    return package;
}

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void skipLine(const char** cursor, int* line) {
    const char* p = *cursor;
    while (*p != '\0' && *p != '\n') ++p;
    if (*p == '\n') ++p;
    *cursor = p;
    // The line counter grows even for a last line without a newline.
    ++*line;
}

void skipSection(const char** cursor, int* line) {
    while (**cursor != '\0' && **cursor != '[') skipLine(cursor, line);
}

// Moves past lines that hold nothing but white space, counting them.
void skipBlankLines(const char** cursor, int* line) {
    for (;;) {
        const char* p = *cursor;
        while (isBlank(*p)) ++p;
        if (*p != '\n') return;
        *cursor = p + 1;
        ++*line;
    }
}

struct Condition {
    uint32_t value[3] = {0, 0, 0};
    uint32_t mask[3] = {0, 0, 0};
    // Word 0, the serial, is never compared; the pairs test words 1 to 3, so mask 0xFF00 and value
    // 0x1200 hold for word 0x12AB, and an unused pair (mask and value 0) always holds.
    bool holds(const uint32_t* hw) const {
        for (int k = 0; k < 3; ++k) {
            if ((hw[k + 1] & mask[k]) != value[k]) return false;
        }
        return true;
    }
};

// A condition line in one of its three forms, with `suffix` after it (" %s" or nothing).
bool scanCondition(const char** cursor, int* line, const char* prefix, const char* suffix,
                   Condition* c, std::vector<uint32_t>* lead, std::string* word) {
    static const char* const kForms[3] = {"%x:%x", "%x.%x:%x.%x", "%x.%x.%x:%x.%x.%x"};
    for (int pairs = 1; pairs <= 3; ++pairs) {
        std::string pattern = std::string(prefix) + kForms[pairs - 1] + suffix;
        std::vector<uint32_t> n;
        const char* at = *cursor;
        // Copies of the cursor and counter are scanned, so a failed form leaves the caller's
        // position untouched for the next form.
        int counter = *line;
        if (!scanLine(&at, &counter, pattern.c_str(), &n, word)) continue;
        // With a nonempty prefix the first number scanned belongs to the prefix and goes to
        // `lead`; the pairs follow it.
        size_t skip = std::strlen(prefix) > 0 ? 1 : 0;
        if (lead != nullptr && skip) lead->assign(n.begin(), n.begin() + 1);
        *c = Condition();
        for (int k = 0; k < pairs; ++k) {
            c->value[k] = n[skip + k];
            c->mask[k] = n[skip + pairs + k];
        }
        *cursor = at;
        *line = counter;
        return true;
    }
    return false;
}

// Image lines name three forms, the longest first.
bool scanImageLine(const char** cursor, int* line, uint32_t* address, Condition* c,
                   std::string* name) {
    const char* p = *cursor;
    while (isBlank(*p)) ++p;  // the line's first non-blank character
    static const char* const kForms[3] = {"%x %x.%x.%x:%x.%x.%x %s", "%x %x.%x:%x.%x %s",
                                          "%x %x:%x %s"};
    static const int kPairs[3] = {3, 2, 1};
    for (int f = 0; f < 3; ++f) {
        std::vector<uint32_t> n;
        const char* at = p;
        int counter = *line;
        if (!scanLine(&at, &counter, kForms[f], &n, name)) continue;
        *address = n[0];
        *c = Condition();
        for (int k = 0; k < kPairs[f]; ++k) {
            c->value[k] = n[1 + k];
            c->mask[k] = n[1 + kPairs[f] + k];
        }
        *cursor = at;
        *line = counter;
        return true;
    }
    return false;
}

}  // namespace

EntryRead readZipEntry(const char* archivePath, const char* name, std::vector<uint8_t>* contents,
                       uint64_t limit, uint64_t* declaredSize) {
    Archive archive(unzOpen64(archivePath));
    if (!archive) return EntryRead::kMissing;
    // The entry name is matched case-sensitively.
    if (unzLocateFile(archive.get(), name, 1) != UNZ_OK) return EntryRead::kMissing;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(archive.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
        return EntryRead::kMissing;
    }
    // The declared size is only a claim: it is bounded before anything is allocated for it.
    if (declaredSize != nullptr) *declaredSize = info.uncompressed_size;
    if (info.uncompressed_size > limit) return EntryRead::kTooLarge;
    const uint64_t stored = info.compressed_size;
    // A stored entry cannot grow; a deflated one can reach kMaxDeflateRatio times its stored size
    // plus the slack, so 100 stored bytes reach at most 104224.
    const uint64_t reachable =
        info.compression_method == 0 ? stored : stored * kMaxDeflateRatio + kDeflateSlack;
    // A declared size beyond what the stored bytes can yield is reported as missing, not too
    // large.
    if (info.uncompressed_size > reachable) return EntryRead::kMissing;
    if (unzOpenCurrentFile(archive.get()) != UNZ_OK) return EntryRead::kMissing;
    size_t size = size_t(info.uncompressed_size);
    // Room for the zero bytes an image keeps after its data, so it is never copied again.
    contents->reserve(size + 4);
    // One extra zero byte ends the text, so a file list can be scanned as a C string; readImages
    // subtracts this byte again.
    contents->assign(size + 1, 0);
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        // Read in pieces of at most 1 MiB; a read giving zero or less bytes before the declared
        // size ends the entry as missing.
        unsigned chunk = unsigned(std::min<size_t>(size - done, 1u << 20));
        int n = unzReadCurrentFile(archive.get(), contents->data() + done, chunk);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += size_t(n);
    }
    int closed = unzCloseCurrentFile(archive.get());
    // A CRC error shows only when the entry is closed.
    return ok && closed == UNZ_OK ? EntryRead::kRead : EntryRead::kMissing;
}

bool scanLine(const char** cursor, int* lineCounter, const char* pattern,
              std::vector<uint32_t>* numbers, std::string* word) {
    const char* p = *cursor;
    std::vector<uint32_t> found;
    std::string text;
    for (const char* q = pattern; *q != '\0'; ++q) {
        // A space in the pattern needs at least one blank in the text and consumes all of them.
        if (*q == ' ') {
            if (!isBlank(*p)) return false;
            while (isBlank(*p)) ++p;
        } else if (*q == '%' && (q[1] == 'x' || q[1] == 'u')) {
            bool hex = q[1] == 'x';
            if (!(hex ? isHex(*p) : isDec(*p))) return false;
            uint64_t v = 0;
            for (; hex ? isHex(*p) : isDec(*p); ++p) {
                uint32_t digit =
                    isDec(*p) ? uint32_t(*p - '0')
                              : uint32_t(std::tolower(static_cast<unsigned char>(*p)) - 'a' + 10);
                v = v * (hex ? 16 : 10) + digit;
                // A number that grows past 32 bits fails the whole line; "100000000" in hex does
                // so on its ninth digit.
                if (v > 0xFFFFFFFFull) return false;
            }
            found.push_back(uint32_t(v));
            ++q;
        } else if (*q == '%' && q[1] == 's') {
            const char* start = p;
            while (*p != '\0' && *p != '\n' && !isBlank(*p)) ++p;
            // An empty word or one longer than kMaxEntryName fails the line.
            if (p == start || size_t(p - start) > kMaxEntryName) return false;
            text.assign(start, p);
            ++q;
        } else if (*q == '%' && q[1] == '%') {
            ++q;
        } else {
            if (*p != *q) return false;
            ++p;
        }
    }
    while (isBlank(*p)) ++p;
    // Trailing blanks are allowed, then the line must end; the outputs and the counter change only
    // on success.
    if (*p != '\0' && *p != '\n') return false;
    if (*p == '\n') ++p;
    *cursor = p;
    ++*lineCounter;
    if (numbers != nullptr) *numbers = found;
    if (word != nullptr) *word = text;
    return true;
}

void PackageReader::readArchitecture(const char* path) const {
    OpenPackage package = openPackage(program, path);
    const char* p = package.text();
    int line = 1;
    // A file list not opening with a section has no [DeviceArch], so the architecture stays unset.
    if (*p != '[') return;
    while (*p == '[') {
        // [FileList] ends the header sections, so the search stops there without a result.
        if (scanLine(&p, &line, "[FileList]", nullptr, nullptr)) return;
        if (!scanLine(&p, &line, "[DeviceArch]", nullptr, nullptr)) {
            skipLine(&p, &line);
            skipSection(&p, &line);
            continue;
        }
        while (*p != '\0' && *p != '[') {
            Condition c;
            std::string name;
            // Each line is a condition and an architecture name; the first line whose condition
            // holds sets targetArch.
            if (!scanCondition(&p, &line, "", " %s", &c, nullptr, &name)) {
                fwFatal("bad input: line %d\n", line);
            }
            if (!c.holds(hardwareWords)) continue;
            uint32_t arch = archFromName(name.c_str());
            if (arch == kArchNone) fwFatal("%s: -a %s: unknown arch\n", program, name.c_str());
            targetArch = arch;
            return;
        }
        // Reached when no line in the section matched, an empty section included.
        fwFatal("unknown device architecture\n");
    }
}

void PackageReader::readImages(const char* path) const {
    OpenPackage package = openPackage(program, path);
    const char* p = package.text();
    int line = 1;
    if (*p == '[') {
        bool fileList = false;
        while (*p == '[' && !fileList) {
            if (scanLine(&p, &line, "[FileList]", nullptr, nullptr)) {
                fileList = true;
            } else if (scanLine(&p, &line, "[Setup]", nullptr, nullptr)) {
                uint32_t syntax = 0, update = 0;
                while (*p != '\0' && *p != '[') {
                    std::vector<uint32_t> n;
                    if (scanLine(&p, &line, "SyntaxVersion=%u", &n, nullptr)) {
                        syntax = n[0];
                    } else if (scanLine(&p, &line, "UpdateVersion=%u", &n, nullptr)) {
                        update = n[0];
                    } else {
                        skipLine(&p, &line);
                    }
                }
                // Accepted formats are syntax 100 with update 100 or 101; a missing line leaves 0
                // and counts as unknown.
                if (syntax < 100 || update < 100) fwFatal("%s: unknown firmware format\n", program);
                if (syntax > 100 || update > 101) {
                    fwFatal("%s: unsupported firmware format\n", program);
                }
            } else if (scanLine(&p, &line, "[DeviceList]", nullptr, nullptr)) {
                bool supported = false;
                while (*p != '\0' && *p != '[') {
                    Condition c;
                    if (!scanCondition(&p, &line, "", "", &c, nullptr, nullptr)) {
                        fwFatal("bad input: line %d\n", line);
                    }
                    // One matching line suffices, but every line is still parsed, so a malformed
                    // later line is fatal.
                    supported = supported || c.holds(hardwareWords);
                }
                if (!supported) fwFatal("unsupported device for this firmware\n");
            } else {
                skipLine(&p, &line);
                skipSection(&p, &line);
            }
        }
        // A package with sections but no [FileList] adds no images; one without sections is image
        // lines only.
        if (!fileList) return;
    }
    for (;;) {
        // Packages in the field have blank lines between image lines and after the last one;
        // each image line still has all its fields on that line.
        skipBlankLines(&p, &line);
        while (isBlank(*p)) ++p;
        if (*p == '\0') break;
        uint32_t address = 0;
        Condition c;
        std::string name;
        if (!scanImageLine(&p, &line, &address, &c, &name)) fwFatal("bad input: line %d\n", line);
        uint32_t size = 0, index = 0;
        // An address outside every sector is fatal only when the line's first pair matches word 1,
        // so lines for other hardware may name addresses outside this flash.
        if (findFlashSector(address, &size, &index) == 0 &&
            (hardwareWords[1] & c.mask[0]) == c.value[0]) {
            fwFatal("invalid flash addr: %08X\n", address);
        }
        if (!c.holds(hardwareWords)) {
            if (verbose) {
                fwPrint("%08X: ignored \"%s\" %08X.%X.%X<>%08X.%X.%X\n", address, name.c_str(),
                        hardwareWords[1] & c.mask[0], hardwareWords[2] & c.mask[1],
                        hardwareWords[3] & c.mask[2], c.value[0], c.value[1], c.value[2]);
            }
            continue;
        }
        if (addressFilter) {
            auto it = std::find(addresses->begin(), addresses->end(), address);
            if (it == addresses->end()) continue;
            addresses->erase(it);
        }
        // The first line read for an address wins, across packages too.
        bool duplicate =
            std::any_of(images->begin(), images->end(),
                        [address](const FirmwareImage& i) { return i.address == address; });
        if (duplicate) {
            if (verbose) fwPrint("%08X: ignored \"%s\" duplicate\n", address, name.c_str());
            continue;
        }
        // A small package must not make the loader hold more than a flash can take, however
        // many of its lines name the same well-compressed entry.
        uint64_t held = 0;
        for (const FirmwareImage& i : *images) held += i.length;
        const uint64_t largest = largestFlashChipSize();
        // With largest 0x800000 and 0x300000 already held, the entry may take 0x500000.
        const uint64_t room = held < largest ? largest - held : 0;
        FirmwareImage image;
        uint64_t declared = 0;
        EntryRead read = readZipEntry(path, name.c_str(), &image.data, room, &declared);
        // A declared size above the largest flash is too large in itself; otherwise the entry only
        // exceeds what is left of the room.
        if (read == EntryRead::kTooLarge && declared > largest) {
            fwFatal("%s: entry too large: %s (%llu bytes)\n", program, name.c_str(),
                    static_cast<unsigned long long>(declared));
        }
        if (read == EntryRead::kTooLarge) {
            fwFatal("%s: images larger than any flash: %s\n", program, name.c_str());
        }
        const bool found = read == EntryRead::kRead;
        // A missing entry whose name begins "error:" carries a message with underscores for
        // spaces: "error:wrong_model" is reported as "wrong model".
        if (!found && startsWith(name.c_str(), "error:")) {
            std::string text = name.substr(6);
            std::replace(text.begin(), text.end(), '_', ' ');
            fwFatal("%s: \"%s\"\n", program, text.c_str());
        }
        // The size minus the terminating zero byte is the image length; an image shorter than a
        // header is rejected.
        if (!found || image.data.size() - 1 < kHeaderSize) {
            fwFatal("%s: missing file: %s\n", program, name.c_str());
        }
        image.address = address;
        image.length = uint32_t(image.data.size() - 1);
        // Grows to length plus four zero bytes within the room reserved by readZipEntry, replacing
        // the terminator.
        image.data.resize(size_t(image.length) + 4, 0);
        // The header copy keeps the target's byte order.
        std::memcpy(image.header.bytes, image.data.data(), kHeaderSize);
        image.state = kStateNew;
        images->push_back(std::move(image));
    }
}

}  // namespace kx2loader

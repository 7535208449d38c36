// Flash chip table and lookups, the writable bank, the hardware-information patch image and
// the boot-zero patch.
#include "app/loader/FlashGeometry.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/loader/LoaderState.h"
#include "app/loader/MonitorOperations.h"
#include "library/foundation/CameraConstants.h"

namespace kx2loader {

namespace {

using Bank = std::vector<uint32_t>;  // sector sizes in address order

// Sector layouts as text: each character's low 5 bits are the base-2 logarithm of a sector's
// size, one string per bank.
Bank bankFromText(const std::string& text) {
    // Each character becomes one sector of 2 to the power of its low 5 bits: 'P' is 0x50, whose
    // low bits are 16, so it gives a 64 KB sector.
    Bank bank;
    for (char c : text) bank.push_back(1u << (uint32_t(c) & 0x1F));
    return bank;
}

std::string repeat(char c, int n) { return std::string(size_t(n), c); }

// By the low 5 bits: 'L' 4 KB, 'M' 8 KB, 'N' 16 KB, 'O' 32 KB, 'P' 64 KB.
const std::map<uint32_t, std::vector<Bank>>& chipTable() {
    // The table is built once on first use and shared by every lookup. Worked sizes: 0x2349 is 16
    // + 8 + 8 + 32 KB plus 31 × 64 KB, which is 2 MB in one bank. 0x1227E has four banks totalling
    // 4 MB, the size it shares with 0x23F9 and 0x122F9.
    static const std::map<uint32_t, std::vector<Bank>> table = [] {
        std::map<uint32_t, std::vector<Bank>> t;
        const char k4 = 'L', k8 = 'M', k16 = 'N', k32 = 'O', k64 = 'P';
        t[0x14] = {bankFromText(repeat(k64, 32))};
        t[0x2349] = {bankFromText(std::string{k16, k8, k8, k32} + repeat(k64, 31))};
        t[0x23F9] = {bankFromText(repeat(k8, 8) + repeat(k64, 63))};
        t[0x122F9] = t[0x23F9];
        t[0x1227E] = {bankFromText(repeat(k8, 8) + repeat(k64, 7)), bankFromText(repeat(k64, 24)),
                      bankFromText(repeat(k64, 24)), bankFromText(repeat(k64, 7) + repeat(k8, 8))};
        t[0x1F00CB] = {bankFromText(std::string{k16, k32, k8, k8, k8, k8, k32, k16}),
                       bankFromText(repeat(k64, 14))};
        t[0x1F00C0] = {bankFromText(repeat(k8, 8) + repeat(k32, 2) + repeat(k64, 6)),
                       bankFromText(repeat(k64, 24))};
        t[0x1F01C0] = t[0x1F00C0];
        t[0xBF734B] = {bankFromText(repeat(k4, 384)), bankFromText(repeat(k4, 128))};
        return t;
    }();
    return table;
}

// Returns null for an id with no entry, including kC6xChipId and an unset id of 0.
const std::vector<Bank>* chipBanks(uint32_t chipId) {
    auto it = chipTable().find(chipId);
    return it == chipTable().end() ? nullptr : &it->second;
}

// A chip id of 0 means none was set, so the architecture's default chip is used instead.
uint32_t currentChipId() {
    if (flashChipId != 0) return flashChipId;
    return targetArch == kArchC6x ? kC6xChipId : kDefaultChipId;
}

uint32_t bankSize(const Bank& bank) {
    uint32_t size = 0;
    for (uint32_t s : bank) size += s;
    return size;
}

}  // namespace

// A base that was set takes precedence; 0 means unset.
uint32_t flashBase() {
    if (flashBaseSetting != 0) return flashBaseSetting;
    return targetArch == kArchC6x ? kC6xFlashBase : kDefaultFlashBase;
}

uint32_t flashChipSize(uint32_t chipId) {
    const std::vector<Bank>* banks = chipBanks(chipId);
    if (banks == nullptr) return 0;
    uint32_t size = 0;
    for (const Bank& b : *banks) size += bankSize(b);
    return size;
}

uint32_t currentFlashChipSize() { return flashChipSize(currentChipId()); }

// Used as the size limit for images read from files; with this table it is 4 MB.
uint32_t largestFlashChipSize() {
    uint32_t largest = 0;
    for (const auto& chip : chipTable()) largest = std::max(largest, flashChipSize(chip.first));
    return largest;
}

// With the chip id unset, this uses a fixed size of 2 MB for C6x and 1 MB otherwise, not the
// default chip's table. The end is computed in 64 bits so that 0xFFFFFFF0 with length 0x20 does
// not wrap to a small address. Example: base 0xFF000000 with 1 MB accepts 0xFF0F0000 with length
// 0x10000, which ends exactly at 0xFF100000.
bool flashContains(uint32_t address, uint32_t length) {
    uint64_t size;
    if (flashChipId != 0) {
        size = flashChipSize(flashChipId);
    } else {
        size = targetArch == kArchC6x ? 0x200000 : 0x100000;
    }
    uint64_t base = flashBase();
    return base <= address && uint64_t(address) + length <= base + size;
}

// Walks every bank's sectors in address order, numbering them across banks. Example on 0x1F00CB at
// base 0xFF000000: address 0xFF00C000 is at offset 48 KB, past the 16 KB and 32 KB sectors, so the
// result is 0xFF00C000 with size 8 KB and index 2.
uint32_t findFlashSector(uint32_t address, uint32_t* size, uint32_t* index) {
    uint32_t base = flashBase();
    const std::vector<Bank>* banks = chipBanks(currentChipId());
    if (banks != nullptr) {
        uint32_t offset = address - base;  // unsigned: below the base is far beyond the table
        uint64_t start = 0;
        uint32_t number = 0;
        for (const Bank& bank : *banks) {
            for (uint32_t s : bank) {
                if (start + s > offset) {
                    if (size != nullptr) *size = s;
                    if (index != nullptr) *index = number;
                    return base + uint32_t(start);
                }
                start += s;
                ++number;
            }
        }
    } else {
        fwPrint("UNKNOWN FLASH: %08X\n", currentChipId());
        fwPrint("boff=%x/%x\n", base, address);
    }
    // When the table gives no answer, C6x treats the whole 2 MB from the base as one sector. Other
    // architectures get 0, with size and index left untouched.
    if (targetArch == kArchC6x) {
        if (size != nullptr) *size = 0x200000;
        return base;
    }
    return 0;
}

const char* findWritableBank(kx2link::LinkContext* link, uint32_t monitorBase, uint32_t* start,
                             uint32_t* end) {
    uint32_t exec = 0;
    // The monitor's jump register gives the address it runs from, and the bank holding that
    // address is the one not to write.
    if (kx2link::vlk_read_quad(link, monitorBase + kMonJumpRegister, &exec) != 4) {
        return "can't rd exec bank";
    }
    uint32_t base = flashBase();
    const std::vector<Bank>* banks = chipBanks(currentChipId());
    // Without a table the chip size is 0, so the range is empty.
    if (banks == nullptr) {
        *start = base;
        *end = base + currentFlashChipSize();
        return nullptr;
    }
    uint32_t total = flashChipSize(currentChipId());
    uint64_t bankStart = base;
    // Running from bank 0 makes bank 1 writable, and a one-bank chip then yields start equal to
    // end. Running from any later bank makes bank 0 writable. An address outside every bank leaves
    // the whole chip writable.
    for (size_t i = 0; i < banks->size(); ++i) {
        uint64_t bankEnd = bankStart + bankSize((*banks)[i]);
        if (exec >= bankStart && exec < bankEnd) {
            if (i == 0) {
                uint32_t first = bankSize((*banks)[0]);
                *start = base + first;
                *end = banks->size() > 1 ? base + first + bankSize((*banks)[1]) : base + first;
            } else {
                *start = base;
                *end = base + bankSize((*banks)[0]);
            }
            return nullptr;
        }
        bankStart = bankEnd;
    }
    *start = base;
    *end = base + total;
    return nullptr;
}

FirmwareImage buildHardwareInfoPatchImage(kx2link::LinkContext* link, const char* program,
                                          uint32_t oldSerial, uint32_t oldWord1, uint32_t newSerial,
                                          uint32_t newWord1) {
    // This is fatal on any architecture but ARM, for a first sector not at kDefaultFlashBase or
    // under 2048 bytes, and when the words read differ from the old values given.
    if (targetArch != kArchArm) fwFatal("can't patch non-arm hwinfo\n");
    uint32_t size = 0, index = 0;
    uint32_t start = findFlashSector(kDefaultFlashBase, &size, &index);
    if (start != kDefaultFlashBase || size < 2048) fwFatal("patch: bad base: %x %u\n", start, size);
    FirmwareImage image;
    image.address = kDefaultFlashBase;
    image.length = size;
    // Four zero bytes past the sector give the trailing room every image keeps.
    image.data.assign(size_t(size) + 4, 0);
    if (!kx2link::vlk_read_mem(link, kDefaultFlashBase, image.data.data(), size)) {
        fwFatal("patch: bad read: %x\n", kDefaultFlashBase);
    }
    // Offsets 0x40 and 0x44 are words 0 and 1 of the block that buildInfoImage writes at offset 64
    // on ARM.
    uint32_t serial = toDeviceEndian32(load32(&image.data[0x40]));
    uint32_t word1 = toDeviceEndian32(load32(&image.data[0x44]));
    if (serial != oldSerial || word1 != oldWord1) {
        fwFatal("%s: bad patch specification: %u:%08X <> %u:%08X\n", program, oldSerial, oldWord1,
                serial, word1);
    }
    store32(&image.data[0x40], toDeviceEndian32(newSerial));
    store32(&image.data[0x44], toDeviceEndian32(newWord1));
    // The header is zeroed with only the total length set, so the erase covers exactly the sector
    // that was read.
    std::memset(image.header.bytes, 0, kHeaderSize);
    image.header.setField32(kHdrTotalLength, size);
    image.state = kStateUpdate;
    return image;
}

bool patchBootZero(kx2link::LinkContext* link, uint32_t monitorBase) {
    // Only ARM or an unset architecture on kBootZeroChipId qualifies; false means nothing was
    // done.
    if ((targetArch != kArchArm && targetArch != kArchNone) || flashChipId != kBootZeroChipId) {
        return false;
    }
    static constexpr kx2shared::BootZeroReference reference = kx2shared::MakeBootZeroReference();
    uint8_t current[kx2shared::kBootZeroReferenceSize];
    uint32_t at = flashBase() + kx2shared::kBootZeroReferenceOffset;
    // Reads the reference region in pieces of at most 1024 bytes; any failed read is fatal.
    for (uint32_t done = 0; done < sizeof current;) {
        uint32_t n = std::min<uint32_t>(1024, sizeof current - done);
        if (!kx2link::vlk_read_mem(link, at + done, current + done, n)) {
            fwFatal("boot-zero verify failed\n");
        }
        done += n;
    }
    // Any difference means the boot sector is not the one the patch replaces, so nothing is
    // written.
    if (std::memcmp(current, reference.bytes, sizeof current) != 0) return false;
    fwPrint("%08X: patch boot-zero\n", flashBase());
    static constexpr kx2shared::BootZeroPatchProgram program =
        kx2shared::MakeBootZeroPatchProgram();
    if (!kx2link::vlk_write_mem(link, kx2shared::kBootZeroPatchLoadAddress, program.bytes,
                                sizeof program.bytes)) {
        fwFatal("boot-zero patch failed: %s", "can't write patch program\n");
    }
    // The jump goes through the monitor window the run uses, like every other jump and the
    // handshake that follows it: the monitor's registers are one block seen through either
    // window, and under -O the main window is used only for the EEPROM records the alternate
    // one cannot reach. A jump through the main window would also not be the jump register the
    // serial link lets go unanswered.
    if (const char* reason =
            monitorJump(link, kx2shared::kBootZeroPatchLoadAddress, monitorBase, nullptr)) {
        fwFatal("boot-zero patch failed: %s", reason);
    }
    // The handshake follows the jump, as it does after every monitor restart in the loader.
    monitorHandshake(link, monitorBase, nullptr);
    return true;
}

}  // namespace kx2loader

// loadFirmware: the loader's run from the options to the restarted camera, as named steps.
#include "app/loader/FirmwareLoader.h"

#include <cstdio>

#include "app/loader/FirmwarePackage.h"
#include "app/loader/FlashGeometry.h"
#include "app/loader/ImageProgrammer.h"
#include "app/loader/LoaderOptions.h"
#include "app/loader/LoaderRun.h"
#include "app/loader/LoaderState.h"
#include "app/loader/UpdateDecision.h"
#include "library/foundation/CameraConstants.h"

using namespace kx2loader;
using kx2link::vlk_read_quad;

namespace {

constexpr uint32_t kHardwareInfoCopy = 0xFF000040;  // serial number and hardware word 1

// What one run sets process-wide starts afresh, so a second camera in the same process is not
// programmed with the first one's byte order or block size.
void resetRunState() {
    // Cleared here because checkOptionsAfterParsing and readByteOrder test targetArch, and only
    // what the options set may survive into them.
    targetArch = kArchNone;
    bigEndianTarget = false;
    flashChipId = 0;
    flashBaseSetting = 0;
    kx2link::maxBlockSize = kx2link::kInitialMaxBlockSize;
    progressTotal = 0;
    progressPosition = 0;
}

void checkOptionsAfterParsing(LoaderRun& run) {
    // Bit 0 of the debug bits is refused; the fixed 0x10000 added below is budget for work outside
    // the images, whose lengths are added later in runLoader.
    if (run.debugBits & 1) fwFatal("%s: illegal -@ option: %08X\n", run.program, run.debugBits);
    progressTotal += 0x10000;
    progressEnabled = run.progress;
    if (run.jumpAddress != 0 && run.reboot) {
        fwFatal("%s: can't specify both -B & -J%08X\n", run.program, run.jumpAddress);
    }
    // At this point targetArch can only have been set by the options, since resetRunState cleared
    // it.
    if (run.jumpAddress == 0 && run.reboot && targetArch == kArchC6x) {
        fwFatal("%s: -B: don't known how to reboot\n", run.program);
    }
}

void checkVendor(LoaderRun& run) {
    uint32_t vendor = 0;
    // A bus vendor word whose upper 24 bits equal the maker's id is accepted at once; otherwise
    // the monitor's own vendor and interface-version words must both be readable and both match.
    if (vlk_read_quad(run.link, kBusInfoVendor, &vendor) != 4) fwFatal("can't read vendor id\n");
    if ((vendor >> 8) == kx2shared::kMakerVendorId) return;
    uint32_t monitorVendor = 0, version = 0;
    if (vlk_read_quad(run.link, run.monitorBase + kMonVendor, &monitorVendor) != 4 ||
        vlk_read_quad(run.link, run.monitorBase + kMonVersion, &version) != 4) {
        fwFatal("non NRV device\n");
    }
    if (monitorVendor != kx2shared::kMakerVendorId ||
        version != kx2shared::kMonitorInterfaceVersion) {
        fwFatal("non NRV device [no monitor]\n");
    }
}

void readByteOrder(LoaderRun& run) {
    // Left as is once an architecture is set; otherwise bit 0 of the monitor's flags word selects
    // big-endian, and an unreadable word falls back to little-endian.
    if (targetArch != kArchNone) return;
    uint32_t flags = 0;
    if (vlk_read_quad(run.link, run.monitorBase + kMonFlags, &flags) == 4) {
        bigEndianTarget = (flags & 1) != 0;
    } else {
        fwPrint("unknown endian\n");
        bigEndianTarget = false;
    }
}

void updateEeprom(LoaderRun& run) {
    // Runs before readHardwareInfo, so run.hardware[0] holds a serial only when it came from the
    // options; serialGiven tells the channel update which case applies.
    if (run.eepromGiven) {
        EepromChannelRequest request;
        request.program = run.program;
        request.spec = run.eepromSpec;
        request.serialGiven = run.infoGiven;
        request.serial = run.hardware[0];
        request.force = run.force;
        request.patch = run.patch;
        request.patchOldSerial = run.patchOldSerial;
        request.patchNewSerial = run.patchNewSerial;
        updateEepromChannels(run.link, run.monitorBase, request);
    }
    if (run.tweak.present()) writeTweakRecord(run.link, run.monitorBase, run.program, run.tweak);
}

void readHardwareInfo(LoaderRun& run) {
    if (run.infoGiven) return;
    // Eight consecutive quads from the monitor's hardware info; any failed read is fatal, and none
    // of it is read when the info was given.
    for (uint32_t k = 0; k < 8; ++k) {
        if (vlk_read_quad(run.link, run.monitorBase + kMonHardwareInfo + 4 * k, &run.hardware[k]) !=
            4) {
            fwFatal("can't read hardware info\n");
        }
    }
}

PackageReader packageReader(LoaderRun& run) {
    PackageReader reader;
    reader.program = run.program;
    reader.hardwareWords = run.hardware;
    reader.verbose = run.verbose;
    reader.addressFilter = run.addressFilter;
    reader.addresses = &run.addresses;
    reader.images = &run.images;
    return reader;
}

void readArchitectureFromPackages(LoaderRun& run) {
    PackageReader reader = packageReader(run);
    for (const std::string& path : run.packages) {
        // Packages are tried in order until one sets targetArch; the rest are not opened for it.
        if (targetArch != kArchNone) break;
        reader.readArchitecture(path.c_str());
    }
}

// Zero and all-ones are taken as unset boot words.
bool usableWord(uint32_t w) { return w != 0 && w != 0xFFFFFFFF; }

void readBootTableAndFlash(LoaderRun& run) {
    const uint32_t h6 = run.hardware[6], h7 = run.hardware[7];
    const bool asIs = targetArch == kArchMicroblaze;
    // On Microblaze the boot words are used as read; elsewhere an unset word is replaced, so h6 =
    // 0 gives kDefaultBootAddress0.
    run.bootAddress0 = asIs || usableWord(h6) ? h6 : kDefaultBootAddress0;
    run.bootAddress1 = asIs || usableWord(h7) ? h7 : kDefaultBootAddress1;

    if (vlk_read_quad(run.link, run.monitorBase + kMonFlashChipId, &flashChipId) != 4 ||
        flashChipId == 0) {
        flashChipId = 0;
        fwPrint("unknown flash chip\n");
    }
    // Known bad boot-word pairs fall back to both defaults; the all-ones-style pair 1, 1 counts
    // only when no architecture is known.
    if ((run.bootAddress0 == 0xE59F003C && run.bootAddress1 == 0xE3A01001) ||
        (run.bootAddress0 == 1 && run.bootAddress1 == 1 && targetArch == kArchNone)) {
        fwWarning("BAD BOOT TABLE\n");
        run.bootAddress0 = kDefaultBootAddress0;
        run.bootAddress1 = kDefaultBootAddress1;
    }
    if (vlk_read_quad(run.link, run.monitorBase + kMonFlashBase, &flashBaseSetting) != 4 ||
        flashBaseSetting == 0) {
        flashBaseSetting = 0;
        fwPrint("unknown flash base\n");
    }
    // A CM1 reporting 0xFF000000 as its flash base is moved to 0x60000000.
    if (targetArch == kArchCm1 && flashBaseSetting == 0xFF000000) {
        fwPrint("funny flash base\n");
        flashBaseSetting = 0x60000000;
    }
    const uint32_t chipSize = flashChipId != 0 ? flashChipSize(flashChipId) : 0;
    // Derives the base from the boot words when both lie in one chip-sized window: chip 0x400000,
    // boot words 0x60123456 and 0x60100000 give xor 0x23456, below the chip size, so the base
    // becomes 0x60123456 - 0x123456 = 0x60000000.
    if (targetArch != kArchC6x && chipSize != 0 && flashBaseSetting == 0 &&
        usableWord(run.bootAddress0) && usableWord(run.bootAddress1) &&
        (run.bootAddress0 ^ run.bootAddress1) < chipSize) {
        flashBaseSetting = run.bootAddress0 - run.bootAddress0 % chipSize;
    }
    if (run.verbose) {
        fwPrint("hw:%08X:%08X.%08X.%08X\nfl:%08X:%08X:%uK\nbt:%08X.%08X:%08X.%08X\n",
                run.hardware[0], run.hardware[1], run.hardware[2], run.hardware[3], flashChipId,
                flashBase(), currentFlashChipSize() / 1024, h6, h7, run.bootAddress0,
                run.bootAddress1);
    }
}

void compareHardwareInfo(LoaderRun& run) {
    if (run.noInfoCompare || run.infoGiven || targetArch == kArchMicroblaze ||
        targetArch == kArchCm1) {
        return;
    }
    uint8_t bytes[8];
    // On a failed read the link drops to 4-byte blocks and retries; the smaller block size stays
    // for the rest of the run, until resetRunState.
    if (!kx2link::vlk_read_mem(run.link, kHardwareInfoCopy, bytes, 8)) {
        kx2link::maxBlockSize = 4;
        if (!kx2link::vlk_read_mem(run.link, kHardwareInfoCopy, bytes, 8)) {
            fwFatal("can't verify hardware info\n");
        }
    }
    uint32_t w0 = load32(bytes), w1 = load32(bytes + 4);
    // Two all-ones words are taken as an unwritten copy, and the comparison is skipped.
    if (w0 == 0xFFFFFFFF && w1 == 0xFFFFFFFF) return;
    w0 = toDeviceEndian32(w0);
    w1 = toDeviceEndian32(w1);
    // A different word 1 is fatal, while a different serial in word 0 only warns.
    if (w1 != run.hardware[1]) {
        fwPrint("<%x vs %x>\n", flashBase(), 0xFF000000u);
        fwFatal("i/o verification failed:\n%08X:%08X\n%08X:%08X\n", run.hardware[0],
                run.hardware[1], w0, w1);
    }
    if (w0 != run.hardware[0]) fwWarning("S/N spoofing: %08X:%08X\n", w0, run.hardware[0]);
}

void applyPatchToHardwareInfo(LoaderRun& run) {
    if (!run.patch) return;
    if (targetArch != kArchArm) fwFatal("can't patch non-arm hwinfo\n");
    run.hardware[0] = run.patchNewSerial;
    // In the short form word 1 keeps its current value, with old and new both set to it, so the
    // patch rewrites word 1 unchanged.
    if (run.patchLongForm) {
        run.hardware[1] = run.patchNewWord1;
    } else {
        run.patchOldWord1 = run.hardware[1];
        run.patchNewWord1 = run.hardware[1];
    }
}

void readImagesFromPackages(LoaderRun& run) {
    PackageReader reader = packageReader(run);
    for (const std::string& path : run.packages) reader.readImages(path.c_str());
    // Each address found is removed from the filter list, so a leftover entry names a target no
    // package supplied.
    if (run.addressFilter && !run.addresses.empty()) {
        fwFatal("%s: not all targets found: %08X\n", run.program, run.addresses.front());
    }
}

int runLoader(LoaderRun& run, int argc, char** argv) {
    resetRunState();
    // An empty program name stands in when argv has no usable first entry.
    run.program = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "";
    if (parseLoaderOptions(argc, argv, run) == 2) return 2;
    checkOptionsAfterParsing(run);

    run.link = kx2link::vlk_init(run.node, run.selector);
    // vlk_close is called even when vlk_init failed, before returning 1.
    if (run.link == nullptr) {
        kx2link::vlk_close();
        return 1;
    }
    if (run.monitorBase != kMonitorBase)
        run.link->jumpRegister = run.monitorBase + kMonJumpRegister;
    checkVendor(run);
    // The order matters: the architecture search needs the hardware words, the boot table and
    // flash setup need the architecture, and the jump check needs the flash geometry.
    monitorHandshake(run.link, run.monitorBase, nullptr);
    readByteOrder(run);
    updateEeprom(run);
    readHardwareInfo(run);
    readArchitectureFromPackages(run);
    readBootTableAndFlash(run);
    if (run.jumpAddress != 0 && !flashContains(run.jumpAddress, 1)) {
        fwFatal("%s: bad jump: -J%08X\n", run.program, run.jumpAddress);
    }
    compareHardwareInfo(run);
    applyPatchToHardwareInfo(run);
    // Only images already in the list at this point are placement-checked here; package images are
    // added by the next step.
    for (const FirmwareImage& image : run.images) {
        if (const char* reason = checkImagePlacement(image)) {
            fwFatal("%08X: %s\n", image.address, reason);
        }
    }
    readImagesFromPackages(run);
    if (!run.patch && !run.tweak.present() && run.images.empty()) {
        fwFatal("%s: nothing to do\n", run.program);
    }
    if (run.progress) {
        // Each image adds 3 * length + 0x20000 to the budget; an image of 0x10000 bytes adds
        // 0x50000.
        for (const FirmwareImage& image : run.images) progressTotal += 3 * image.length + 0x20000;
    }
    decideImages(run);
    if (run.patch) {
        // Inserted after decideImages has run, so the decision pass never sees the patch image,
        // and it goes to the front of the list.
        run.images.push_front(buildHardwareInfoPatchImage(run.link, run.program, run.patchOldSerial,
                                                          run.patchOldWord1, run.patchNewSerial,
                                                          run.patchNewWord1));
        // Its write, verify, restart and erase are in the budget too (it has no check), so the
        // overall bar does not reach its end while the patch is still being written.
        if (run.progress) progressTotal += 2 * run.images.front().length + 0x20000;
    }
    checkImageOrder(run);
    // A true result from patchBootZero is fatal only when a hardware-info patch was requested.
    if (patchBootZero(run.link, run.monitorBase) && run.patch) {
        fwFatal("%s: too many patch boot-zeros\n", run.program);
    }
    if (!run.checkOnly) programImages(run);
    finishRun(run);
    kx2link::vlk_close();
    // An empty task is begun and ended with output off and position zero; progressEnabled is then
    // restored, though loadFirmware clears it right after.
    ProgressTask last;
    bool saved = progressEnabled;
    progressEnabled = false;
    progressPosition = 0;
    progressBegin(&last, "", 0, 100, false);
    progressEnd(&last);
    progressEnabled = saved;
    return 0;
}

}  // namespace

int loadFirmware(int argc, char** argv) {
    LoaderRun run;
    // A fatal error leaves through fwFatal, which has closed the link; `run` frees the images.
    try {
        int result = runLoader(run, argc, argv);
        progressEnabled = false;
        return result;
    } catch (const char*) {
        progressEnabled = false;
        throw;
    } catch (...) {
        // Not one of the loader's own fatal errors (those closed the link already): the caller
        // must not inherit an open link either.
        kx2link::vlk_close();
        progressEnabled = false;
        throw;
    }
}

// Update decision per image and the order check over the image list.
#include "app/loader/UpdateDecision.h"

#include <cstring>
#include <ctime>

#include "app/loader/LoaderReporting.h"

namespace kx2loader {

namespace {

// A reason beginning with '!' means the flash block is valid but the image is needed anyway.
const char* reasonForValidBlock(const LoaderRun& run, const FirmwareHeader& flash,
                                const FirmwareHeader& image) {
    // Header checks come first: a flash block whose header is shorter than 64 bytes, or that has
    // no time stamp, is replaced at every strictness.
    if (flash.headerLength() < 64) return "!non-monitor header";
    if (flash.timestamp() == kNoValue) return "!invalid timestamp";
    // Strictness 0 replaces only an older block. For example, flash version 3 against image
    // version 4 gives "!old version", and equal versions with flash stamp 100 against image stamp
    // 200 give "!old timestamp". A newer flash block is kept.
    if (run.strictness == 0) {
        if (flash.version() == kNoValue && flash.timestamp() < image.timestamp()) {
            return "!no version number";
        }
        if (flash.version() < image.version()) return "!old version";
        if (flash.version() == image.version() && flash.timestamp() < image.timestamp()) {
            return "!old timestamp";
        }
        return nullptr;
    }
    // Strictness 1 and above demand an exact match of version and stamp, so a newer flash block is
    // replaced too. At 2 or more, every header byte must match as well.
    if (flash.version() == kNoValue) return "!no version number";
    if (flash.version() != image.version()) return "!wrong version";
    if (flash.timestamp() != image.timestamp()) return "!wrong timestamp";
    if (run.strictness >= 2 && std::memcmp(flash.bytes, image.bytes, kHeaderSize) != 0) {
        return "!changed header";
    }
    return nullptr;
}

// Prints the flash block's stamp as local time; if the conversion fails, the line shows an empty
// text after the address.
void printTimestamp(uint32_t address, uint32_t timestamp) {
    std::time_t t = std::time_t(timestamp);
    std::tm local{};
    char text[64] = "";
    if (localtime_r(&t, &local) != nullptr) {
        std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local);
    }
    fwPrint("%08X: %s\n", address, text);
}

// The note compares image and flash by version, then by stamp, then by raw bytes; when all three
// agree, the verbose line prints "match".
void skipImage(LoaderRun& run, FirmwareImage& image, const FirmwareHeader& flash) {
    const FirmwareHeader& h = image.header;
    const char* note = nullptr;
    if (h.version() < flash.version()) {
        note = "old version";
    } else if (h.timestamp() < flash.timestamp()) {
        note = "old timestamp";
    } else if (std::memcmp(h.bytes, flash.bytes, kHeaderSize) != 0) {
        note = "up-to-date?";
    }
    if (run.verbose) {
        fwPrint("%08X: skipping %u:%x (%s)\n", image.address, flash.timestamp(), flash.version(),
                note != nullptr ? note : "match");
    } else if (!run.progress) {
        if (note != nullptr) {
            fwPrint("%08X: skipping (%s)\n", image.address, note);
        } else {
            fwPrint("%08X: skipping\n", image.address);
        }
    }
    // The budget only holds the image's share when progress is reported.
    if (run.progress) progressTotal -= 2 * image.length + 0x20000;
    image.release();
}

}  // namespace

// Only images still in kStateNew are examined, so a second call leaves earlier verdicts alone. A
// reason can come from three steps in turn: verifying the flash block, then comparing headers,
// then -force. The first non-null reason wins.
void decideImages(LoaderRun& run) {
    for (FirmwareImage& image : run.images) {
        if (image.state != kStateNew) continue;
        if (const char* reason = checkImagePlacement(image)) {
            fwFatal("%08X: %s\n", image.address, reason);
        }
        FirmwareHeader flash{};
        readMemoryOrFatal(run.link, image.address, flash.bytes, kHeaderSize,
                          "header rd %08X failed\n");
        if (run.debug(kDebugTimestamps)) printTimestamp(image.address, flash.timestamp());
        ProgressTask task;
        progressBegin(&task, "check", image.address, image.length, progressEnabled);
        // The check progress covers only the verification of the image's length of flash.
        const char* reason = verifyFlashImage(run.link, image.address, &flash, &task);
        progressEnd(&task);
        if (reason == nullptr) reason = reasonForValidBlock(run, flash, image.header);
        if (reason == nullptr && run.force) reason = "!forced";
        if (reason == nullptr) {
            skipImage(run, image, flash);
            continue;
        }
        // The '!' prefix selects the must-update state and is removed before printing, so "!old
        // version" prints as "old version".
        image.state = reason[0] == '!' ? kStateMustUpdate : kStateUpdate;
        if (!run.progress || run.verbose) {
            fwPrint("%08X: %s\n", image.address, reason[0] == '!' ? reason + 1 : reason);
        }
    }
}

// Walks the list in order and remembers the last must-update image; a plain update after it is
// fatal, or released when dropAfterMust is set. Any other state, including a still-new image, is
// fatal, so decideImages has to run first.
void checkImageOrder(LoaderRun& run) {
    const FirmwareImage* lastMust = nullptr;
    for (FirmwareImage& image : run.images) {
        switch (image.state) {
            case kStateSkip:
                break;
            case kStateMustUpdate:
                lastMust = &image;
                break;
            case kStateUpdate:
                if (lastMust == nullptr) break;
                if (!run.dropAfterMust) {
                    fwFatal("old before obsolete: %8X vs %8X\n", lastMust->address, image.address);
                }
                image.release();
                break;
            default:
                fwFatal("%08X: unexpected state: %u\n", image.address, image.state);
        }
    }
}

}  // namespace kx2loader

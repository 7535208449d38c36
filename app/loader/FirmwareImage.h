// One entry of the loader's image list and the checks of a block against the flash: header
// validity at an address, the block's CRC read back from flash, and the image's placement.
#pragma once

#include <cstdint>
#include <vector>

#include "app/link/BootMonitorLink.h"
#include "app/loader/FirmwareHeader.h"
#include "app/loader/LoaderReporting.h"

namespace kx2loader {

enum ImageState : uint32_t {
    kStateSkip = 0,
    kStateUpdate = 1,      // the flash block is not valid
    kStateMustUpdate = 2,  // the flash block is valid but the image is needed anyway
    kStateNew = 3,         // not decided yet
};

struct FirmwareImage {
    uint32_t address = 0;
    uint32_t length = 0;        // bytes to write
    std::vector<uint8_t> data;  // `length` bytes and at least 4 more
    uint32_t state = kStateNew;
    FirmwareHeader header{};  // copy of the image's header, target order

    // Frees the data and marks the image done.
    void release() {
        std::vector<uint8_t>().swap(data);
        length = 0;
        state = kStateSkip;
    }
};

// Reads `count` bytes of monitor memory; a failure is fatal with the given format and address.
void readMemoryOrFatal(kx2link::LinkContext* link, uint32_t address, void* buffer, uint32_t count,
                       const char* failureFormat);

// Null when the block at `address` in flash is valid (header checks and CRC over the check
// region read from flash), else the reason. `header` may hold the block's header already.
const char* verifyFlashImage(kx2link::LinkContext* link, uint32_t address,
                             const FirmwareHeader* header, ProgressTask* task);
// As verifyFlashImage, plus "null entry point" for a valid block without entry point.
const char* readFlashHeader(kx2link::LinkContext* link, uint32_t address,
                            const FirmwareHeader* header, ProgressTask* task);
// Null when the image may be placed at its address, else the reason.
const char* checkImagePlacement(const FirmwareImage& image);

}  // namespace kx2loader

// Checks of firmware blocks against the camera's flash.
#include "app/loader/FirmwareImage.h"

#include <algorithm>

#include "app/loader/FlashGeometry.h"

namespace kx2loader {

namespace {
// Bytes fetched from the monitor per link request while the CRC is summed; the stack buffer in
// verifyFlashImage has this size.
constexpr uint32_t kCrcReadPiece = 128;
}

void readMemoryOrFatal(kx2link::LinkContext* link, uint32_t address, void* buffer, uint32_t count,
                       const char* failureFormat) {
    // fwFatal ends the run by throwing after the link is closed, so a caller reaching its next
    // line always has the whole buffer filled.
    if (!kx2link::vlk_read_mem(link, address, buffer, count)) fwFatal(failureFormat, address);
}

const char* verifyFlashImage(kx2link::LinkContext* link, uint32_t address,
                             const FirmwareHeader* given, ProgressTask* task) {
    FirmwareHeader header{};
    if (given != nullptr) {
        header = *given;
    } else {
        // Only the first 32 bytes are fetched here, which cover the length, CRC and entry fields
        // checked below; the rest of `header` stays zero.
        readMemoryOrFatal(link, address, header.bytes, 32, "header rd %08X failed\n");
    }
    if (const char* reason = checkImageHeader(header, address)) return reason;
    uint32_t start = address + header.headerLength();
    uint32_t length = header.checkLength();
    uint16_t crc = 0xFFFF;
    uint8_t piece[kCrcReadPiece];
    // The running CRC is carried from piece to piece, so the result equals one crc16 over the
    // whole region; a check length of 300 reads pieces of 128, 128 and 44.
    for (uint32_t done = 0; done < length;) {
        uint32_t n = std::min(kCrcReadPiece, length - done);
        readMemoryOrFatal(link, start + done, piece, n, "data rd %08X failed\n");
        crc = crc16(piece, n, crc);
        done += n;
        // Clamped to the task's total so a check region longer than the budget never moves the bar
        // past its end.
        if (task != nullptr) progressSet(task, std::min(done, task->total));
    }
    if (crc != header.crc()) return "checksum mismatch";
    return nullptr;
}

const char* readFlashHeader(kx2link::LinkContext* link, uint32_t address,
                            const FirmwareHeader* given, ProgressTask* task) {
    FirmwareHeader header{};
    if (given != nullptr) {
        header = *given;
    } else {
        readMemoryOrFatal(link, address, header.bytes, kHeaderSize, "header rd %08X failed\n");
    }
    // The header read above is handed on, so verifyFlashImage does not fetch it a second time.
    if (const char* reason = verifyFlashImage(link, address, &header, task)) return reason;
    if (header.entryPoint() == 0) return "null entry point";
    return nullptr;
}

const char* checkImagePlacement(const FirmwareImage& image) {
    if (!flashContains(image.address, image.length)) return "not in flash";
    const FirmwareHeader& h = image.header;
    if (h.version() == kNoValue || h.timestamp() == kNoValue) {
        return "missing header version support";
    }
    // Summed in 64 bits so a huge check length plus header length cannot wrap around and pass.
    if (uint64_t(image.length) < uint64_t(h.checkLength()) + h.headerLength()) {
        return "oversized header";
    }
    if (const char* reason = checkImageHeader(h, image.address)) return reason;
    // Only the header's total length is erased before writing: longer data would be written
    // over sectors that still hold old contents (possibly the running monitor's).
    if (image.length > h.totalLength()) return "data longer than total length";
    // Erasing works on whole sectors: an image inside a sector would destroy what precedes it.
    uint32_t size = 0, index = 0;
    // Accepted only when findFlashSector returns the image's own address and a nonzero sector
    // size.
    if (findFlashSector(image.address, &size, &index) != image.address || size == 0) {
        return "not on a sector boundary";
    }
    return nullptr;
}

}  // namespace kx2loader

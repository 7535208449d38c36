// Images the loader builds from its options: raw images read from a file (-D), text and data
// images with a generated header (-M) and the hardware-information image (-S).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/loader/FirmwareImage.h"

namespace kx2loader {

enum class FileRead {
    kRead,
    kFailed,    // the stream reported an error
    kTooLarge,  // more bytes than the limit
};
// Reads the whole stream after `room` zero bytes into `contents` (its size includes the room),
// at most `limit` bytes of the stream. A buffer that cannot grow is fatal.
FileRead readWholeFile(FILE* file, uint32_t room, size_t limit, std::vector<uint8_t>* contents);

enum class RawImage { kBuilt, kBadAddress, kBadData, kTooLarge };
// -D "address:file" ("-" reads standard input).
RawImage buildRawImage(const char* spec, FirmwareImage* image);
// -M; null or the reason.
const char* buildFileImage(const char* spec, FirmwareImage* image);
// -S; null or the reason. Fills the run's hardware words (host order).
const char* buildInfoImage(const char* spec, FirmwareImage* image, uint32_t* hardwareWords);

}  // namespace kx2loader

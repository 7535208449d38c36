// Images the loader builds from its options: raw images read from a file (-D), text and data
// images with a generated header (-M) and the hardware-information image (-S).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/loader/FirmwareImage.h"

namespace kx2loader {

// Reads the whole stream after `room` zero bytes; the size includes the room. Fatal on a stream
// error.
std::vector<uint8_t> readWholeFile(FILE* file, uint32_t room);

// -D "address:file" ("-" reads standard input); false when the address or data are bad, with
// `badAddress` telling which.
bool buildRawImage(const char* spec, FirmwareImage* image, bool* badAddress);
// -M; null or the reason.
const char* buildFileImage(const char* spec, FirmwareImage* image);
// -S; null or the reason. Fills the run's hardware words (host order).
const char* buildInfoImage(const char* spec, FirmwareImage* image, uint32_t* hardwareWords);

}  // namespace kx2loader

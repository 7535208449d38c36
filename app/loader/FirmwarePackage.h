// The firmware package: a zip archive with a "file-list" entry that says for which cameras and
// architecture it is meant and which image entry goes to which flash address on which hardware
// variant. Read twice by the loader: for the architecture, then for the images.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "app/loader/FirmwareImage.h"

namespace kx2loader {

enum class EntryRead {
    kRead,
    kMissing,   // not found, not readable to its full size, or failing its CRC
    kTooLarge,  // declares more than `limit` bytes; nothing was allocated
};
// The entry's bytes with a NUL after them (not counted in the size). `declaredSize` receives
// the size the archive declares when the entry is found.
EntryRead readZipEntry(const char* archivePath, const char* name, std::vector<uint8_t>* contents,
                       uint64_t limit, uint64_t* declaredSize = nullptr);

// Matches the line at `cursor` against `pattern` (blank, %x, %u, %s, %%, literal characters);
// on a match moves the cursor to the next line, counts the line and fills the outputs.
bool scanLine(const char** cursor, int* lineCounter, const char* pattern,
              std::vector<uint32_t>* numbers, std::string* word);

struct PackageReader {
    const char* program = "";
    const uint32_t* hardwareWords = nullptr;  // sixteen words, host order
    bool verbose = false;
    bool addressFilter = false;                  // -A given
    std::vector<uint32_t>* addresses = nullptr;  // -A addresses not found yet
    std::deque<FirmwareImage>* images = nullptr;

    // Sets targetArch from the package's [DeviceArch] section when it has one.
    void readArchitecture(const char* path) const;
    // Appends the package's matching images to the image list.
    void readImages(const char* path) const;
};

}  // namespace kx2loader

// Builds firmware packages for tests: image entries with valid 64-byte headers (written here
// from the header's description, independently of the loader) and zip archives holding a
// "file-list" and the entries.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/TempFolder.h"

namespace kx2test {

struct ImageSpec {
    uint32_t bodyLength = 4096;
    uint32_t version = 1;
    uint32_t timestamp = 0x60000000;
    uint32_t checkLength = 0;  // 0: the whole body
    uint32_t totalLength = 0;  // 0: header and body rounded up to 8 KB
    uint32_t entryPoint = 0;
    uint8_t seed = 1;    // varies the body bytes
    bool noise = false;  // a body that does not compress
    bool bigEndian = false;
};

// A firmware image (header and body) as a package carries it.
std::vector<uint8_t> BuildImage(const ImageSpec& spec);
uint16_t TestCrc16(const uint8_t* bytes, size_t length);

class PackageBuilder {
  public:
    PackageBuilder& FileList(std::string text);
    PackageBuilder& Entry(std::string name, std::vector<uint8_t> bytes);
    // Writes the zip; deflated entries unless `store`. Returns false on a zip error.
    bool Write(const std::string& path, bool store = false) const;

  private:
    std::string fileList_;
    bool haveFileList_ = false;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> entries_;
};

// A unique empty directory in the temporary folder, removed with everything in it by the
// destructor.
class TempDir {
  public:
    std::string Path(const std::string& name) const { return folder_.Path(name); }

  private:
    TempFolder folder_{"kx2-loader-"};
};

}  // namespace kx2test

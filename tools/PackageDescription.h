// A firmware package described in a few text lines (see kx2-mkpkg's usage): the file list's
// [Setup] versions and its image lines, and for each image where its body comes from and what
// its header says. Turns into the file list and the image entries of a package.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx2tools {

struct ImageDescription {
    uint32_t address = 0;
    std::string condition;  // the device condition of the file-list line, as written
    std::string name;       // the entry name
    std::vector<uint8_t> body;
    uint32_t version = 1;
    uint32_t timestamp = 0;
    uint32_t entryPoint = 0;
};

class PackageDescription {
  public:
    // Reads the description; body files are found relative to `baseDir`. False with a message
    // naming the line on any error.
    bool Parse(const std::string& text, const std::string& baseDir, std::string* error);

    // The "file-list" entry's text.
    std::string FileList() const;
    // An image entry: the 64-byte header followed by the body.
    static std::vector<uint8_t> Image(const ImageDescription& image);

    const std::vector<ImageDescription>& Images() const { return images_; }

  private:
    bool ParseImage(const std::vector<std::string>& words, const std::string& baseDir,
                    std::string* error);

    bool hasSetup_ = false;
    uint32_t syntaxVersion_ = 0;
    uint32_t updateVersion_ = 0;
    std::vector<ImageDescription> images_;
};

}  // namespace kx2tools

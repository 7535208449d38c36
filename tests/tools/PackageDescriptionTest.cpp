// Package descriptions of kx2-mkpkg: the file list and images they turn into, and the lines they
// refuse (each refusal names its line).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/loader/PackageBuilder.h"
#include "tools/PackageDescription.h"

namespace {

using kx2tools::PackageDescription;

// The description mixes a comment line, a setup line and two image lines, one with a generated
// body and one with a body file plus a trailing comment, and Parse must accept all of it with the
// temporary directory as the base.
TEST(PackageDescription, TurnsIntoAFileListAndImagesWithValidHeaders) {
    kx2test::TempDir dir;
    std::ofstream(dir.Path("body.txt")) << "firmware body text";
    PackageDescription description;
    std::string error;
    ASSERT_TRUE(
        description.Parse("# sample\nsetup 100 101\n"
                          "image ff020000 0:0 app.bin fill=5000 seed=3 version=0x201\n"
                          "image FF040000 1.2:3.4 text.bin body=body.txt  # a comment\n",
                          dir.Path(""), &error))
        << error;
    // The second address was written "FF040000" yet comes back as "ff040000", because FileList
    // prints every address as eight lowercase hex digits, while condition and name are copied as
    // written.
    EXPECT_EQ(description.FileList(),
              "[Setup]\nSyntaxVersion=100\nUpdateVersion=101\n[FileList]\n"
              "ff020000 0:0 app.bin\nff040000 1.2:3.4 text.bin\n");
    ASSERT_EQ(description.Images().size(), 2u);
    // fill=5000 yields a generated body of exactly 5000 bytes, and version=0x201 is read with base
    // 0, so the hex prefix is accepted.
    EXPECT_EQ(description.Images()[0].body.size(), 5000u);
    EXPECT_EQ(description.Images()[0].version, 0x201u);

    const auto& text = description.Images()[1];
    std::vector<uint8_t> image = PackageDescription::Image(text);
    // Image puts a 64-byte header in front of the body, so this 18-byte body gives 82 bytes.
    ASSERT_EQ(image.size(), 64 + text.body.size());
    EXPECT_EQ(std::string(image.begin() + 64, image.end()), "firmware body text");
    // Little-endian header: the CRC of the body, its complement, the check length.
    uint16_t crc = kx2test::TestCrc16(text.body.data(), text.body.size());
    EXPECT_EQ(image[4] | image[5] << 8, crc);
    EXPECT_EQ(image[6] | image[7] << 8, uint16_t(~crc));
    // Only the low byte of the length is compared, which is enough for an 18-byte body.
    EXPECT_EQ(image[12], text.body.size());
    // Image never writes bytes 40 to 43; they come from the header that kx2test::BuildImage makes.
    EXPECT_EQ(std::string(image.begin() + 40, image.begin() + 44), "CODE");
}

TEST(PackageDescription, RefusesWhatItCannotBuild) {
    // Each refusal comes before any body is read or generated.
    kx2test::TempDir dir;
    mkdir(dir.Path("folder").c_str(), 0700);
    std::ofstream(dir.Path("big.bin")).close();
    // 0x100000 bytes is 1048576, above the 1048512-byte body limit, so the size reported by stat
    // alone is enough to refuse it.
    ASSERT_EQ(truncate(dir.Path("big.bin").c_str(), 0x100000), 0);  // sparse, over the limit
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "no image described"},
        {"# only a comment\n", "no image described"},
        {"image ff020000 0:0\n", "line 1: expected: image ADDRESS"},
        {"image xyz 0:0 a.bin fill=4\n", "line 1: expected: image ADDRESS"},
        {"\nimage ff020000 0:0 a.bin\n", "line 2: image a.bin needs body=FILE or fill=LENGTH"},
        {"image ff020000 0:0 a.bin fill=0\n", "line 1: bad setting \"fill=0\""},
        {"image ff020000 0:0 a.bin fill=4 colour=red\n", "line 1: bad setting \"colour=red\""},
        {"image ff020000 0:0 a.bin fill=1048577\n", "line 1: image a.bin: body must hold"},
        {"image ff020000 0:0 a.bin body=missing.txt\n", "line 1: cannot read body file"},
        {"image ff020000 0:0 a.bin body=\n", "line 1: body= needs a file name"},
        {"image ff020000 0:0 a.bin body=folder\n", "line 1: body file "},
        {"image ff020000 0:0 a.bin body=big.bin\n", "line 1: body file "},
        {"image ff020000 0:0 a.bin fill=0xFFFFFFFF\n", "line 1: image a.bin: body must hold"},
        {"image ff020000 0:0 ../a.bin fill=4\n", "line 1: an entry name is a plain file name"},
        {"setup 100\nimage ff020000 0:0 a.bin fill=4\n", "line 1: expected: setup"},
        {"flash ff020000\n", "line 1: unknown word \"flash\""},
    };
    for (const Case& c : cases) {
        PackageDescription description;
        std::string error;
        EXPECT_FALSE(description.Parse(c.text, dir.Path(""), &error)) << c.text;
        EXPECT_EQ(error.find(c.error), 0u) << c.text << " -> " << error;
    }
}

}  // namespace

// The update decision against flash contents, the order check, and the package's file list:
// each as a table of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "app/loader/FirmwarePackage.h"
#include "app/loader/LoaderState.h"
#include "app/loader/UpdateDecision.h"
#include "tests/loader/LoaderFixture.h"

namespace kx2test {
namespace {

using namespace kx2loader;

// The same block is used for the flash contents each case stores and for the package image's
// address, so decideImages compares the two.
constexpr uint32_t kAddress = 0xFF020000;

// Builds an image in kStateNew, as the package reader would hand it over. The bytes must hold at
// least kHeaderSize bytes for the header copy.
FirmwareImage ImageFrom(const std::vector<uint8_t>& bytes, uint32_t address) {
    FirmwareImage image;
    image.address = address;
    image.length = uint32_t(bytes.size());
    image.data = bytes;
    // data ends with four zero bytes beyond the image, while length keeps the unpadded size.
    image.data.resize(bytes.size() + 4, 0);
    std::memcpy(image.header.bytes, bytes.data(), kHeaderSize);
    image.state = kStateNew;
    return image;
}

class UpdateDecisionTest : public LoaderFixture {};

TEST_F(UpdateDecisionTest, VerdictByVersionTimestampStrictnessAndForce) {
    struct Case {
        const char* name;
        bool flashWritten;  // else the block is erased
        uint32_t flashVersion, flashTime, imageVersion, imageTime;
        uint8_t flashSeed;  // another seed: other body, same header fields
        unsigned strictness;
        bool force;
        uint32_t state;
    };
    // Worked cases: a flash version of 0x80000000 against an image version of 0x7FFFFFFF skips, so
    // versions compare unsigned. A flash version of 0xFFFFFFFF falls back to the time stamps: 99
    // against 100 updates, 101 against 100 skips. flashSeed 2 changes only the body, which needs
    // strictness 2 to update. An erased block gives kStateUpdate whatever force says.
    const Case cases[] = {
        {"same", true, 3, 100, 3, 100, 1, 0, false, kStateSkip},
        {"same, -U", true, 3, 100, 3, 100, 1, 1, false, kStateSkip},
        {"newer image", true, 3, 100, 4, 100, 1, 0, false, kStateMustUpdate},
        {"newer time stamp", true, 3, 100, 3, 101, 1, 0, false, kStateMustUpdate},
        {"older image", true, 5, 100, 4, 100, 1, 0, false, kStateSkip},
        {"older image, -U", true, 5, 100, 4, 100, 1, 1, false, kStateMustUpdate},
        {"other body, -U", true, 3, 100, 3, 100, 2, 1, false, kStateSkip},
        {"other body, -U -U", true, 3, 100, 3, 100, 2, 2, false, kStateMustUpdate},
        {"no version, older flash", true, 0xFFFFFFFF, 99, 3, 100, 1, 0, false, kStateMustUpdate},
        {"no version, newer flash", true, 0xFFFFFFFF, 101, 3, 100, 1, 0, false, kStateSkip},
        {"unsigned versions", true, 0x80000000, 100, 0x7FFFFFFF, 100, 1, 0, false, kStateSkip},
        {"forced", true, 3, 100, 3, 100, 1, 0, true, kStateMustUpdate},
        {"erased", false, 0, 0, 3, 100, 1, 0, false, kStateUpdate},
        {"erased, forced", false, 0, 0, 3, 100, 1, 0, true, kStateUpdate},
    };
    for (const Case& c : cases) {
        // A fresh camera per case keeps flash stored by one case out of the next case's decision.
        MakeCamera(kx2vcam::BootMonitorConfig());
        ImageSpec spec;
        spec.bodyLength = 2000;
        // Erased cases store nothing, leaving the block as the new camera's flash holds it.
        if (c.flashWritten) {
            spec.version = c.flashVersion;
            spec.timestamp = c.flashTime;
            spec.seed = c.flashSeed;
            std::vector<uint8_t> flash = BuildImage(spec);
            monitor->GetFlash().Store(kAddress, flash.data(), uint32_t(flash.size()));
        }
        spec.version = c.imageVersion;
        spec.timestamp = c.imageTime;
        // The package image always uses seed 1, so only a flashSeed of 2 makes the bodies differ.
        spec.seed = 1;
        LoaderRun run;
        run.strictness = c.strictness;
        run.force = c.force;
        // decideImages reads the flash over the link, so each case opens the link and closes it
        // again before checking. No link stays open into the next case.
        run.link = kx2link::vlk_init(0, nullptr);
        ASSERT_NE(run.link, nullptr);
        run.images.push_back(ImageFrom(BuildImage(spec), kAddress));
        decideImages(run);
        kx2link::vlk_close();
        EXPECT_EQ(run.images.front().state, c.state) << c.name;
        // A skipped image has its data released, so only images still to be written carry their
        // bytes onward.
        if (c.state == kStateSkip) {
            EXPECT_TRUE(run.images.front().data.empty()) << c.name;
        }
    }
}

TEST(ImageOrderTest, UpdateAfterMustUpdate) {
    struct Case {
        std::vector<uint32_t> states;
        bool drop;
        const char* fatal;
        std::vector<uint32_t> after;
    };
    // Two images at FF020000 and FF040000 in the listed states. A MustUpdate image before an
    // Update one is fatal, unless dropAfterMust turns the later one into kStateSkip. The reverse
    // order passes unchanged. An image left in kStateNew is fatal, and the text names it.
    const Case cases[] = {
        {{kStateMustUpdate, kStateUpdate},
         false,
         "old before obsolete: FF020000 vs FF040000\n",
         {}},
        {{kStateUpdate, kStateMustUpdate}, false, nullptr, {kStateUpdate, kStateMustUpdate}},
        {{kStateMustUpdate, kStateUpdate}, true, nullptr, {kStateMustUpdate, kStateSkip}},
        {{kStateSkip, kStateNew}, false, "FF040000: unexpected state: 3\n", {}},
    };
    for (const Case& c : cases) {
        LoaderRun run;
        run.dropAfterMust = c.drop;
        for (size_t i = 0; i < c.states.size(); ++i) {
            FirmwareImage image;
            // Images sit 0x20000 apart, giving the FF020000 and FF040000 named in the expected
            // texts.
            image.address = kAddress + 0x20000 * uint32_t(i);
            image.state = c.states[i];
            run.images.push_back(image);
        }
        // Fatal conditions are thrown as C strings. A case passes either by returning when no text
        // is expected, or by throwing exactly the expected text.
        try {
            checkImageOrder(run);
            EXPECT_EQ(c.fatal, nullptr);
            for (size_t i = 0; i < c.after.size(); ++i) EXPECT_EQ(run.images[i].state, c.after[i]);
        } catch (const char* text) {
            ASSERT_NE(c.fatal, nullptr) << text;
            EXPECT_STREQ(text, c.fatal);
        }
    }
}

// Reads a package's images for a camera with hardware words 1 to 3 = 0x10001, 2, 3.
struct PackageCase {
    const char* name;
    std::string fileList;
    const char* fatal;  // null: read
    std::vector<uint32_t> addresses;
};

// Reads the images of the package at `path` and checks the outcome: the fatal message when
// `fatal` is set, else the addresses of the images read, in order.
void ExpectPackageRead(const std::string& path, const char* name, const char* fatal,
                       const std::vector<uint32_t>& expected) {
    // Word 0 is 4711 and words 1 to 3 are 0x10001, 2 and 3: these are the words the file-list
    // conditions are matched against.
    const uint32_t hw[16] = {4711, 0x10001, 2, 3};
    std::deque<FirmwareImage> images;
    PackageReader reader;
    reader.program = "p";
    reader.hardwareWords = hw;
    // readImages appends each image it accepts to this deque, so the collected addresses give the
    // outcome in file-list order.
    reader.images = &images;
    try {
        reader.readImages(path.c_str());
        EXPECT_EQ(fatal, nullptr) << name;
        std::vector<uint32_t> addresses;
        for (const FirmwareImage& i : images) addresses.push_back(i.address);
        EXPECT_EQ(addresses, expected) << name;
    } catch (const char* text) {
        // A failing ASSERT returns only from this helper, so the calling loop still goes on to its
        // next case.
        ASSERT_NE(fatal, nullptr) << name << ": " << text;
        EXPECT_STREQ(text, fatal) << name;
    }
}

TEST(FirmwarePackageTest, FileListTable) {
    const std::vector<uint8_t> image = BuildImage(ImageSpec());
    // A value:mask pair accepts a word when word & mask equals value: 0:0 accepts anything, 1:1
    // accepts 0x10001, and 2:ffffffff rejects it. The dotted form tests words 1 to 3, so 10001.2.4
    // drops its image without an error. An error: name becomes the fatal text with underscores
    // read as spaces, unless an entry of that name exists. A repeated address keeps only its first
    // line, and blank lines still count toward the reported line number.
    const PackageCase cases[] = {
        {"no sections",
         "ff020000 0:0 a.bin\nff040000 10001:ffffffff b.bin\n",
         nullptr,
         {0xFF020000, 0xFF040000}},
        {"versions accepted",
         "[Setup]\nSyntaxVersion=100\nUpdateVersion=101\n[FileList]\nff020000 0:0 a.bin\n",
         nullptr,
         {0xFF020000}},
        {"update version 102",
         "[Setup]\nSyntaxVersion=100\nUpdateVersion=102\n[FileList]\n",
         "p: unsupported firmware format\n",
         {}},
        {"syntax line only",
         "[Setup]\nSyntaxVersion=100\n[FileList]\n",
         "p: unknown firmware format\n",
         {}},
        {"odd word 1",
         "[DeviceList]\n1:1\n[FileList]\nff020000 0:0 a.bin\n",
         nullptr,
         {0xFF020000}},
        {"leading blank in device list",
         "[DeviceList]\n 0:0\n[FileList]\n",
         "bad input: line 2\n",
         {}},
        {"empty device line", "[DeviceList]\n0:0\n\n[FileList]\n", "bad input: line 3\n", {}},
        {"no device matches",
         "[DeviceList]\n2:ffffffff\n[FileList]\n",
         "unsupported device for this firmware\n",
         {}},
        {"three pairs", "ff020000 10001.2.3:ffffffff.ff.ff a.bin\n", nullptr, {0xFF020000}},
        {"condition fails", "ff020000 10001.2.4:ffffffff.ff.ff a.bin\n", nullptr, {}},
        {"duplicate address", "ff020000 0:0 a.bin\nff020000 0:0 b.bin\n", nullptr, {0xFF020000}},
        {"outside the flash", "fe000000 0:0 a.bin\n", "invalid flash addr: FE000000\n", {}},
        {"error line",
         "ff020000 0:0 error:Wrong_camera_model\n",
         "p: \"Wrong camera model\"\n",
         {}},
        {"existing entry named error:", "ff020000 0:0 error:x\n", nullptr, {0xFF020000}},
        {"short entry", "ff020000 0:0 short.bin\n", "p: missing file: short.bin\n", {}},
        {"missing entry", "ff020000 0:0 none.bin\n", "p: missing file: none.bin\n", {}},
        {"no name", "ff020000 0:0\nff040000 0:0 a.bin\n", "bad input: line 1\n", {}},
        {"trailing blank lines", "ff020000 0:0 a.bin\n\n  \n", nullptr, {0xFF020000}},
        {"blank lines between image lines",
         "[FileList]\n\nff020000 0:0 a.bin\n\n \t\r\nff040000 0:0 b.bin\n\n",
         nullptr,
         {0xFF020000, 0xFF040000}},
        {"blank lines count in the line number",
         "ff020000 0:0 a.bin\n\n\nzz\n",
         "bad input: line 4\n",
         {}},
        {"no name before a blank line",
         "ff020000 0:0\n\nff040000 0:0 a.bin\n",
         "bad input: line 1\n",
         {}},
        {"carriage returns", "[FileList]\r\nff020000 0:0 a.bin\r\n", nullptr, {0xFF020000}},
    };
    // flashChipId and targetArch are process-wide settings that the reader consults. targetArch is
    // put back to kArchNone at the end, so later tests start from it.
    TempDir dir;
    flashChipId = 0;
    targetArch = kArchArm;
    for (const PackageCase& c : cases) {
        std::string path = dir.Path("p.zim");
        // Each case writes the same path afresh with every entry the lists may name, then removes
        // it. A 63-byte entry is reported as missing, with the same text as an absent one.
        ASSERT_TRUE(PackageBuilder()
                        .FileList(c.fileList)
                        .Entry("a.bin", image)
                        .Entry("b.bin", image)
                        .Entry("error:x", image)
                        .Entry("short.bin", std::vector<uint8_t>(63, 0))
                        .Write(path));
        ExpectPackageRead(path, c.name, c.fatal, c.addresses);
        std::remove(path.c_str());
    }
    targetArch = kArchNone;
}

// Sets the uncompressed size the archive declares for `name` in its local and central headers.
void DeclareSize(const std::string& path, const std::string& name, uint32_t size) {
    // Reads the whole archive into memory to locate headers, then overwrites the size fields in
    // place through the same stream.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    struct Header {
        const char* signature;
        size_t sizeAt, nameLengthAt, nameAt;
    };
    // Zip local file headers keep the uncompressed size at offset 22, the name length at 26 and
    // the name at 30. Central directory headers keep them at 24, 28 and 46.
    const Header headers[2] = {{"PK\x03\x04", 22, 26, 30}, {"PK\x01\x02", 24, 28, 46}};
    int changed = 0;
    for (const Header& h : headers) {
        const std::string signature(h.signature, 4);
        // Searching again from one past each hit finds every header with this signature, not only
        // the first.
        for (size_t at = all.find(signature); at != std::string::npos;
             at = all.find(signature, at + 1)) {
            // The name length is a 16-bit little-endian field.
            const size_t nameLength = uint8_t(all[at + h.nameLengthAt]) |
                                      size_t(uint8_t(all[at + h.nameLengthAt + 1])) << 8;
            if (nameLength != name.size() || all.compare(at + h.nameAt, nameLength, name) != 0) {
                continue;
            }
            // The size is written little-endian: 64 MB, which is 0x04000000, goes out as 00 00 00
            // 04.
            const char le[4] = {char(size), char(size >> 8), char(size >> 16), char(size >> 24)};
            f.seekp(std::streamoff(at + h.sizeAt));
            f.write(le, 4);
            ++changed;
        }
    }
    // Exactly one local and one central header must carry the name; any other count fails the test
    // for that name.
    ASSERT_EQ(changed, 2) << name;
}

TEST(FirmwarePackageTest, EntrySizesAreBoundedBeforeReading) {
    const std::vector<uint8_t> image = BuildImage(ImageSpec());
    // This entry is 4 MB plus one byte, which the expected message shows as 4194305 bytes.
    const std::vector<uint8_t> overFlash(4 * 1024 * 1024 + 1, 0);  // beyond the largest chip
    const std::vector<uint8_t> megabyte(1024 * 1024, 0);
    struct Case {
        const char* name;
        std::string fileList;
        std::string declaredEntry;  // empty: sizes as written
        uint32_t declaredSize;
        const char* fatal;  // null: read
        std::vector<uint32_t> addresses;
    };
    // 64u << 20 is 67108864 bytes and is refused on the declared size alone, for an image and for
    // the file list. 3u << 20 passes the bound, but the compressed bytes cannot fill it, so the
    // result is a missing file. Four 1 MB images fill exactly 4 MB and are read; a fifth exceeds
    // the bound.
    const Case cases[] = {
        {"entry larger than any flash",
         "ff020000 0:0 big.bin\n",
         "",
         0,
         "p: entry too large: big.bin (4194305 bytes)\n",
         {}},
        {"declared size beyond any flash",
         "ff020000 0:0 a.bin\n",
         "a.bin",
         64u << 20,
         "p: entry too large: a.bin (67108864 bytes)\n",
         {}},
        {"file list declared beyond any flash",
         "ff020000 0:0 a.bin\n",
         "file-list",
         64u << 20,
         "p: entry too large: file-list (67108864 bytes)\n",
         {}},
        {"declared size its compressed bytes cannot hold",
         "ff020000 0:0 a.bin\n",
         "a.bin",
         3u << 20,
         "p: missing file: a.bin\n",
         {}},
        {"images together larger than any flash",
         "ff000000 0:0 mb.bin\nff020000 0:0 mb.bin\nff040000 0:0 mb.bin\nff060000 0:0 mb.bin\n"
         "ff080000 0:0 mb.bin\n",
         "",
         0,
         "p: images larger than any flash: mb.bin\n",
         {}},
        {"a whole flash of images",
         "ff000000 0:0 mb.bin\nff020000 0:0 mb.bin\n"
         "ff040000 0:0 mb.bin\nff060000 0:0 mb.bin\n",
         "",
         0,
         nullptr,
         {0xFF000000, 0xFF020000, 0xFF040000, 0xFF060000}},
    };
    TempDir dir;
    flashChipId = 0;
    targetArch = kArchArm;
    for (const Case& c : cases) {
        std::string path = dir.Path("b.zim");
        ASSERT_TRUE(PackageBuilder()
                        .FileList(c.fileList)
                        .Entry("a.bin", image)
                        .Entry("big.bin", overFlash)
                        .Entry("mb.bin", megabyte)
                        .Write(path));
        // Patching happens after the archive is written, so only the declared size changes, not
        // the stored bytes.
        if (!c.declaredEntry.empty()) DeclareSize(path, c.declaredEntry, c.declaredSize);
        ExpectPackageRead(path, c.name, c.fatal, c.addresses);
        std::remove(path.c_str());
    }
    targetArch = kArchNone;
}

TEST(FirmwarePackageTest, ArchitectureSection) {
    TempDir dir;
    const uint32_t hw[16] = {4711, 0x10001, 2, 3};
    struct Case {
        std::string fileList;
        const char* fatal;
        uint32_t arch;
    };
    // DeviceArch lines match word 1 with the same value:mask rule. 2:ffffffff misses 0x10001,
    // while 10001:ffffffff picks MB. No matching line is fatal. A matched but unknown name is
    // reported the way an -a option would be. No section at all leaves targetArch at kArchNone.
    const Case cases[] = {
        {"[DeviceArch]\n2:ffffffff arm\n10001:ffffffff MB\n[FileList]\n", nullptr, kArchMicroblaze},
        {"[DeviceArch]\n2:ffffffff arm\n[FileList]\n", "unknown device architecture\n", kArchNone},
        {"[DeviceArch]\n0:0 sparc\n", "p: -a sparc: unknown arch\n", kArchNone},
        {"ff020000 0:0 a.bin\n", nullptr, kArchNone},
    };
    for (const Case& c : cases) {
        // Reset for each case, so each case's expected arch comes from its own file list alone.
        targetArch = kArchNone;
        std::string path = dir.Path("a.zim");
        ASSERT_TRUE(PackageBuilder().FileList(c.fileList).Write(path));
        PackageReader reader;
        reader.program = "p";
        reader.hardwareWords = hw;
        try {
            reader.readArchitecture(path.c_str());
            EXPECT_EQ(c.fatal, nullptr);
            EXPECT_EQ(targetArch, c.arch);
        } catch (const char* text) {
            ASSERT_NE(c.fatal, nullptr) << text;
            EXPECT_STREQ(text, c.fatal);
        }
        std::remove(path.c_str());
    }
    targetArch = kArchNone;
}

TEST(FirmwarePackageTest, ArchiveWithoutFileList) {
    TempDir dir;
    std::string path = dir.Path("n.zim");
    ASSERT_TRUE(PackageBuilder().Entry("a.bin", {1, 2, 3}).Write(path));
    PackageReader reader;
    reader.program = "p";
    try {
        reader.readArchitecture(path.c_str());
        // Reaching this line means readArchitecture returned without throwing.
        ADD_FAILURE();
    } catch (const char* text) {
        // The message names the archive path exactly as it was given.
        EXPECT_EQ(std::string(text), "p: missing file list: " + path + "\n");
    }
    std::remove(path.c_str());
}

}  // namespace
}  // namespace kx2test

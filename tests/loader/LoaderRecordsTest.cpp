// The loader's EEPROM channel records (-E) and hardware-information image (-S), each as a table
// of cases against a virtual camera's boot monitor or on their own.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/loader/ImageBuilders.h"
#include "app/loader/LoaderState.h"
#include "tests/loader/LoaderFixture.h"

namespace kx2test {
namespace {

using Record = std::vector<uint32_t>;  // the eight words of a channel record

// Record writes are counted in address space 0xFFFF, from this address up to kFirstRecord +
// 0x100000. That window holds sixteen 0x10000-sized channel slots.
constexpr uint32_t kFirstRecord = 0xF3010000;  // channel n at kFirstRecord + 0x10000 * n
// The record a camera of serial number 4711 carries from the factory.
const Record kFactory = {0x2001FECA, 1,    0xFFFFFFFF, 0xFFFFFF00,
                         0xFFFFFFFF, 4711, 0xFFFFFFFF, 0xFFFFFFFF};
// Every word is 0xFFFFFFFF. In the "blank record" case, -E "7" fills such a record completely:
// word 1 becomes 7 and word 5 becomes 4711, although the option names no serial number.
const Record kBlank(8, 0xFFFFFFFF);
// The first word differs from kFactory's only in its top nibble (0x1… against 0x2…). When
// translated with -E "1", words 2 and 3 (0x11, 0x22) are kept, words 4, 6 and 7 become 0xFFFFFFFF,
// and word 5 becomes 4711 in place of 99.
const Record kOlderLayout = {0x1001FECA, 1, 0x11, 0x22, 0x33, 99, 0x44, 0x55};

// Uses LoaderFixture's MakeCamera, monitor, camera and RunLoader; each case below builds its own
// camera.
class EepromRecordsTest : public LoaderFixture {};

// Every case runs the loader as "-N0" followed by the case's arguments. Each run must end fatal
// with exactly the expected text, leave each channel's eight words as expected and, when nothing
// should change, make no write at all into the record window.
TEST_F(EepromRecordsTest, ChannelRecordsByModeAndCurrentContents) {
    struct Case {
        const char* name;
        std::vector<Record> before;  // one per channel of the camera
        std::vector<std::string> args;
        // Every case expects a fatal result, so this text is compared even when the run succeeds;
        // `nothing` is that successful ending.
        std::string text;           // the thrown text
        std::vector<Record> after;  // empty: as before
    };
    // Reached even by runs that wrote records: "tweak words forced" ends with this text after
    // storing 0x77 and 0x88 in words 6 and 7.
    const std::string nothing = "kx2load: nothing to do\n";
    // The values are board information, then serial number (decimal), then the words that go into
    // words 6 and 7. In "1..5" the empty serial passes, but 5 is compared with word 6's 0xFFFFFFFF
    // and refused without -F. "O7" on two blank channels gives serials 4711 << 4 = 75376 and
    // 75377, the channel index ORed into the low bits. "100000001" is too large only as hex
    // (0x100000001), so board information is read in hex. "4294967297" is 2^32 + 1.
    const Case cases[] = {
        {"same values write nothing", {kFactory}, {"-E", "1.4711"}, nothing, {}},
        {"empty values are allowed",
         {kFactory},
         {"-E", "1..5"},
         "kx2load: eeprom: tweak mismatch: 5 vs FFFFFFFF \n",
         {}},
        {"tweak words need force",
         {kFactory},
         {"-E", "1.4711.77.88"},
         "kx2load: eeprom: tweak mismatch: 77 vs FFFFFFFF \n",
         {}},
        {"tweak words forced",
         {kFactory},
         {"-F", "-E", "1.4711.77.88"},
         nothing,
         {{0x2001FECA, 1, 0xFFFFFFFF, 0xFFFFFF00, 0xFFFFFFFF, 4711, 0x77, 0x88}}},
        {"other serial number",
         {kFactory},
         {"-E", "1.4712"},
         "kx2load: eeprom: snum mismatch: 4712 vs 4711 \n",
         {}},
        {"other board information without checks",
         {kFactory},
         {"-E", "Z5"},
         nothing,
         {{0x2001FECA, 5, 0xFFFFFFFF, 0xFFFFFF00, 0xFFFFFFFF, 4711, 0xFFFFFFFF, 0xFFFFFFFF}}},
        {"unknown record version",
         {{0x3001FECA, 1, 0xFFFFFFFF, 0xFFFFFF00, 0xFFFFFFFF, 4711, 0xFFFFFFFF, 0xFFFFFFFF}},
         {"-E", "1.4711"},
         "kx2load: funny eeprom header: 3001FECA\n",
         {}},
        {"older layout translated",
         {kOlderLayout},
         {"-E", "1"},
         nothing,
         {{0x2001FECA, 1, 0x11, 0x22, 0xFFFFFFFF, 4711, 0xFFFFFFFF, 0xFFFFFFFF}}},
        {"older layout, other board information",
         {kOlderLayout},
         {"-E", "2"},
         "kx2load: eeprom: features[0] mismatch: 2 vs 1 \n",
         {}},
        {"older layout not translated for two channels",
         {kOlderLayout, kFactory},
         {"-E", "M1:1"},
         "kx2load: eeprom: can't translate eeprom\n",
         {}},
        {"blank record",
         {kBlank},
         {"-E", "7"},
         nothing,
         {{0x2001FECA, 7, 0xFFFFFFFF, 0xFFFFFF00, 0xFFFFFFFF, 4711, 0xFFFFFFFF, 0xFFFFFFFF}}},
        {"blank record without board information",
         {kBlank},
         {"-E", ".4711"},
         "missing board info for eeprom 0\n",
         {}},
        {"any number of channels, each its own serial",
         {kBlank, kBlank},
         {"-E", "O7"},
         nothing,
         {{0x2001FECA, 7, 0xFFFFFFFF, 0xFFFFFF00, 0xFFFFFFFF, 4711 << 4, 0xFFFFFFFF, 0xFFFFFFFF},
          {0x2001FECA, 7, 0xFFFFFFFF, 0xFFFFFF00, 0xFFFFFFFF, 4711 << 4 | 1, 0xFFFFFFFF,
           0xFFFFFFFF}}},
        {"one channel asked of a two-channel camera",
         {kFactory, kFactory},
         {"-E", "1.4711"},
         "kx2load: too many eeprom channels\n",
         {}},
        {"two channels asked, one given",
         {kFactory},
         {"-E", "M1"},
         "kx2load: -E M1: miss-formed option\n",
         {}},
        {"zero written as a value",
         {kFactory},
         {"-E", "1.0"},
         "kx2load: -E 1.0: illegal zero\n",
         {}},
        {"other separator", {kFactory}, {"-E", "1,2"}, "kx2load: -E 1,2: funny option\n", {}},
        {"five values", {kFactory}, {"-E", "1.2.3.4.5"}, "kx2load: -E too many options\n", {}},
        {"no channel at all", {kFactory}, {"-E", "U"}, nothing, {}},
        {"board information beyond 32 bits",
         {kFactory},
         {"-E", "100000001.4711"},
         "kx2load: -E 100000001.4711: number too large\n",
         {}},
        {"serial number beyond 32 bits",
         {kFactory},
         {"-E", "1.4294967297"},
         "kx2load: -E 1.4294967297: number too large\n",
         {}},
    };
    // Each case starts from a fresh camera whose channel count is the number of records in
    // `before`. Two-record cases therefore test a two-channel camera.
    for (const Case& c : cases) {
        kx2vcam::BootMonitorConfig config;
        config.channelCount = uint32_t(c.before.size());
        MakeCamera(config);
        for (uint32_t n = 0; n < c.before.size(); ++n) {
            for (uint32_t w = 0; w < 8; ++w) monitor->SetEepromWord(n, w, c.before[n][w]);
        }
        // Clears the accesses made while seeding, so the write count below sees only the loader's.
        camera->ClearAccessLog();
        std::vector<std::string> args = {"-N0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        LoaderResult r = RunLoader(args);
        EXPECT_TRUE(r.fatal) << c.name;
        EXPECT_EQ(r.text, c.text) << c.name;
        // An empty `after` means every channel must still hold its `before` words.
        const std::vector<Record>& after = c.after.empty() ? c.before : c.after;
        for (uint32_t n = 0; n < after.size(); ++n) {
            Record now;
            for (uint32_t w = 0; w < 8; ++w) now.push_back(monitor->EepromWord(n, w));
            EXPECT_EQ(now, after[n]) << c.name << ", channel " << n;
        }
        // Equal contents alone would not catch a loader that rewrites the same values. Unchanged
        // cases must also show no write into the record window.
        if (c.after.empty()) {
            int recordWrites = 0;
            for (const kx2vcam::AccessRecord& a : camera->AccessLog()) {
                // The bool condition adds 0 or 1 per logged access.
                recordWrites += a.write && a.space == 0xFFFF && a.address >= kFirstRecord &&
                                a.address < kFirstRecord + 0x100000;
            }
            EXPECT_EQ(recordWrites, 0) << c.name;
        }
    }
}

// Each case sets the loader's global target architecture and endianness. TearDown puts them back
// so later tests start from kArchNone, little-endian.
class InfoImageTest : public ::testing::Test {
  protected:
    void TearDown() override {
        kx2loader::targetArch = kx2loader::kArchNone;
        kx2loader::bigEndianTarget = false;
    }
    // Writes `size` bytes cycling through the ASCII digits '0' to '9'. The image's first byte is
    // therefore always 0x30, checked below.
    std::string File(const std::string& name, size_t size) {
        std::string path = dir.Path(name);
        std::ofstream out(path, std::ios::binary);
        for (size_t i = 0; i < size; ++i) out.put(char(0x30 + i % 10));
        return path;
    }
    TempDir dir;
};

// Reads four bytes at `at` in either byte order. Example: bytes 67 12 00 00 read little-endian
// give 0x1267 = 4711.
uint32_t WordAt(const std::vector<uint8_t>& data, size_t at, bool bigEndian) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        v |= uint32_t(data[at + size_t(k)]) << (bigEndian ? 8 * (3 - k) : 8 * k);
    }
    return v;
}

TEST_F(InfoImageTest, BlockPlacementWordsAndReasons) {
    // 0x80001 bytes is one byte past half a megabyte. This pushes the microblaze image from
    // 0x80000 to 0x100000 bytes.
    const std::string small = File("small.bin", 10);
    const std::string large = File("large.bin", 0x80001);
    // A spec is "address:serial:hex words joined by dots:two boot addresses:file", optionally led
    // by "O=offset" options. The 64-byte block of sixteen words sits at `offset`. On arm, length =
    // offset + 64 (e.g. O=100 gives 0x140). On microblaze, the block is the last 64 bytes (0x80000
    // - 0x40 = 0x7FFC0).
    struct Case {
        const char* name;
        uint32_t arch;
        std::string spec;
        const char* reason;  // null: built
        uint32_t address, length, offset;
        // Word 0 is the serial number, words 1 to 3 the dotted values, and words 6 and 7 the two
        // boot addresses. Unset words are 0xFFFFFFFF, as are words 8 to 15 in every case.
        std::vector<uint32_t> words;  // hardware words 0 to 7 handed to the run
    };
    const uint32_t none = 0xFFFFFFFF;
    // "0xFFFC1" is one byte past 0xFFFC0, the last block's offset below 1 MiB. Serial "a" is
    // refused because the serial number is decimal, while "abc" is accepted as a hardware word, as
    // hex.
    const Case cases[] = {
        {"arm, one hardware word",
         kx2loader::kArchArm,
         "ff030000:4711:10001::" + small,
         nullptr,
         0xFF030000,
         128,
         64,
         {4711, 0x10001, none, none, none, none, none, none}},
        {"arm, three words and a boot table",
         kx2loader::kArchArm,
         "ff030000:4711:10001.2.3:ff004000.ff0f0000:" + small,
         nullptr,
         0xFF030000,
         128,
         64,
         {4711, 0x10001, 2, 3, none, none, 0xFF004000, 0xFF0F0000}},
        {"offset given, last one wins",
         kx2loader::kArchArm,
         "O=40:O=100:ff030000:4711:10001::" + small,
         nullptr,
         0xFF030000,
         0x140,
         0x100,
         {4711, 0x10001, none, none, none, none, none, none}},
        {"microblaze, small file",
         kx2loader::kArchMicroblaze,
         "0:5:abc::" + small,
         nullptr,
         0,
         0x80000,
         0x7FFC0,
         {5, 0xABC, none, none, none, none, none, none}},
        {"microblaze, file past half a megabyte",
         kx2loader::kArchMicroblaze,
         "0:5:abc::" + large,
         nullptr,
         0,
         0x100000,
         0xFFFC0,
         {5, 0xABC, none, none, none, none, none, none}},
        {"no offset for c6x",
         kx2loader::kArchC6x,
         "0:5:abc::" + small,
         "unknown/unsupported arch",
         0,
         0,
         0,
         {}},
        {"offset beyond the last block",
         kx2loader::kArchArm,
         "O=FFFC1:0:5:1::" + small,
         "bad info offset",
         0,
         0,
         0,
         {}},
        {"unknown option",
         kx2loader::kArchArm,
         "X=1:0:5:1::" + small,
         "unknown option",
         0,
         0,
         0,
         {}},
        {"address", kx2loader::kArchArm, "g:5:1::" + small, "bad address", 0, 0, 0, {}},
        {"serial number in hex",
         kx2loader::kArchArm,
         "0:a:1::" + small,
         "bad serial number",
         0,
         0,
         0,
         {}},
        {"hardware word", kx2loader::kArchArm, "0:5:g::" + small, "bad hwinfo", 0, 0, 0, {}},
        {"second hardware word",
         kx2loader::kArchArm,
         "0:5:1.g::" + small,
         "bad hwinfo[1]",
         0,
         0,
         0,
         {}},
        {"third hardware word",
         kx2loader::kArchArm,
         "0:5:1.2.g::" + small,
         "bad hwinfo[2]",
         0,
         0,
         0,
         {}},
        {"first boot address",
         kx2loader::kArchArm,
         "0:5:1:g.1:" + small,
         "bad bootjump[0]",
         0,
         0,
         0,
         {}},
        {"second boot address",
         kx2loader::kArchArm,
         "0:5:1:1.g:" + small,
         "bad bootjump[1]",
         0,
         0,
         0,
         {}},
        {"missing file",
         kx2loader::kArchArm,
         "0:5:1::" + dir.Path("none"),
         "bad filename",
         0,
         0,
         0,
         {}},
    };
    for (const Case& c : cases) {
        kx2loader::targetArch = c.arch;
        // Microblaze cases run big-endian, so the stored words are read back in that order by
        // WordAt.
        kx2loader::bigEndianTarget = c.arch == kx2loader::kArchMicroblaze;
        kx2loader::FirmwareImage image;
        uint32_t hw[16];
        // Filled with a value no case expects, so the check below shows every one of the sixteen
        // words was written, including words 8 to 15.
        for (uint32_t& w : hw) w = 0x12345678;
        const char* reason = kx2loader::buildInfoImage(c.spec.c_str(), &image, hw);
        EXPECT_STREQ(reason, c.reason) << c.name;
        // A wrong reason has already failed the case, and with a null pointer STREQ still compares
        // correctly; the image checks are meaningful only when building succeeded.
        if (reason != nullptr || c.reason != nullptr) continue;
        EXPECT_EQ(image.address, c.address) << c.name;
        EXPECT_EQ(image.length, c.length) << c.name;
        EXPECT_EQ(image.state, uint32_t(kx2loader::kStateNew)) << c.name;
        // Guards the reads of image.data up to offset + 64 below.
        ASSERT_GE(image.data.size(), size_t(c.offset) + 64) << c.name;
        // The file's own bytes come first, then 0xFF up to the block.
        EXPECT_EQ(image.data[0], 0x30) << c.name;
        // With the 10-byte file, every byte from 10 up to the block is padding 0xFF.
        EXPECT_EQ(image.data[c.offset - 1], 0xFF) << c.name;
        for (uint32_t k = 0; k < 16; ++k) {
            const uint32_t expected = k < 8 ? c.words[k] : none;
            EXPECT_EQ(hw[k], expected) << c.name << ", word " << k;
            EXPECT_EQ(WordAt(image.data, c.offset + 4 * k, kx2loader::bigEndianTarget), expected)
                << c.name << ", stored word " << k;
        }
        // Unlike BuildImage, which puts "CODE" at byte 40, the information image's header carries
        // "ZERO" there. Its check length excludes the 64-byte header.
        EXPECT_EQ(std::memcmp(image.header.bytes + 40, "ZERO", 4), 0) << c.name;
        EXPECT_EQ(image.header.version(), 0xFFFFFFFEu) << c.name;
        EXPECT_EQ(image.header.checkLength(), uint32_t(image.length - 64)) << c.name;
    }
}

// Uses LoaderFixture's camera, package helpers and FlashAt.
class InfoImageRunTest : public LoaderFixture {};

// The hardware words of -S stand in for the monitor's: they decide which package lines match,
// and the flash's copy of the hardware information is not compared with them.
TEST_F(InfoImageRunTest, GivenHardwareWordsReplaceTheMonitors) {
    const std::string file = dir.Path("info.bin");
    // The 20 bytes whose text is compared at the start of the flashed block.
    std::ofstream(file, std::ios::binary) << "hardware information";
    ImageSpec spec;
    spec.bodyLength = 3000;
    std::vector<uint8_t> app = BuildImage(spec);
    // The only listed device is 20002:ffffffff, so the run can succeed only if hardware word 1 is
    // 0x20002.
    const std::string list =
        "[DeviceList]\n20002:ffffffff\n[FileList]\nff020000 20002:ffffffff app.bin\n";
    std::string path = WritePackage(PackageBuilder().FileList(list).Entry("app.bin", app));
    LoaderResult r =
        RunLoader({"-N0", "-a", "arm", "-U", "-S", "ff030000:4712:20002::" + file, path});
    ASSERT_FALSE(r.fatal) << r.text;
    EXPECT_EQ(FlashAt(0xFF020000, uint32_t(app.size())), app);
    // The file's text sits at the start and the hardware words at byte 64, stored little-endian
    // for arm.
    std::vector<uint8_t> info = FlashAt(0xFF030000, 128);
    EXPECT_EQ(std::string(info.begin(), info.begin() + 20), "hardware information");
    EXPECT_EQ(WordAt(info, 64, false), 4712u);
    EXPECT_EQ(WordAt(info, 68, false), 0x20002u);

    // Without -S the monitor's words (hardware word 1 = 0x10001) do not match the package.
    WaitForCamera();
    LoaderResult without = RunLoader({"-N0", "-a", "arm", "-U", path});
    EXPECT_EQ(without.text, "unsupported device for this firmware\n");
}

}  // namespace
}  // namespace kx2test

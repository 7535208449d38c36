// The loader's pieces on their own: header checks and CRC, the -M builder, the option parser,
// flash geometry and progress arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "app/loader/FirmwareHeader.h"
#include "app/loader/FlashGeometry.h"
#include "app/loader/ImageBuilders.h"
#include "app/loader/ImageProgrammer.h"
#include "app/loader/LoaderOptions.h"
#include "app/loader/LoaderReporting.h"
#include "app/loader/LoaderState.h"
#include "tests/loader/LoaderFixture.h"

namespace kx2test {
namespace {

using namespace kx2loader;

// Starts from all 0xFF bytes and sets a consistent header: CRC 0x1234 with its complement 0xEDCB,
// header length 64, check length 100, total length 0x2000 and entry point 0, which is the baseline
// each case below changes.
FirmwareHeader ValidHeader() {
    FirmwareHeader h;
    std::memset(h.bytes, 0xFF, sizeof h.bytes);
    h.setField32(kHdrFirstWord, 0x059FF00C);
    h.setField16(kHdrCrc, 0x1234);
    h.setField16(kHdrCrcComplement, uint16_t(~0x1234));
    h.setField16(kHdrHeaderLength, 64);
    h.setField32(kHdrCheckLength, 100);
    h.setField32(kHdrTotalLength, 0x2000);
    h.setField32(kHdrEntryPoint, 0);
    return h;
}

TEST(FirmwareHeaderTest, CrcOfTheCheckString) {
    // "123456789" is the usual CRC check string, so the expected value fixes which CRC-16 variant
    // crc16 computes.
    EXPECT_EQ(crc16(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x29B1);
}

TEST(FirmwareHeaderTest, ChecksInOrderOnBothByteOrders) {
    struct Case {
        const char* name;
        void (*change)(FirmwareHeader&);
        const char* reason;
    };
    // A null reason means the header must be accepted; each lambda changes a single field of the
    // valid header, and the cases are checked in order.
    const Case cases[] = {
        {"valid", [](FirmwareHeader&) {}, nullptr},
        {"erased", [](FirmwareHeader& h) { std::memset(h.bytes, 0xFF, 32); }, "missing block"},
        {"first word only", [](FirmwareHeader& h) { h.setField32(kHdrFirstWord, 0xFFFFFFFF); },
         nullptr},
        {"magic", [](FirmwareHeader& h) { h.setField16(kHdrCrcComplement, 0); }, "magic mismatch"},
        {"header 31", [](FirmwareHeader& h) { h.setField16(kHdrHeaderLength, 31); },
         "bad header length"},
        {"total 0x100001", [](FirmwareHeader& h) { h.setField32(kHdrTotalLength, 0x100001); },
         "bad total length"},
        {"check fills block", [](FirmwareHeader& h) { h.setField32(kHdrCheckLength, 0x2000 - 64); },
         nullptr},
        {"check one more", [](FirmwareHeader& h) { h.setField32(kHdrCheckLength, 0x2000 - 63); },
         "bad check length"},
        {"entry at end", [](FirmwareHeader& h) { h.setField32(kHdrEntryPoint, 0xFF022000); },
         nullptr},
        {"entry too low", [](FirmwareHeader& h) { h.setField32(kHdrEntryPoint, 0xFF02003F); },
         "bad entry point"},
    };
    // bigEndianTarget is a global read by the header accessors, so every case runs in both byte
    // orders and the global is put back to false afterwards for later tests.
    for (bool big : {false, true}) {
        bigEndianTarget = big;
        for (const Case& c : cases) {
            FirmwareHeader h = ValidHeader();
            c.change(h);
            const char* reason = checkImageHeader(h, 0xFF020000);
            // EXPECT_STREQ treats two null pointers as equal, so the accepted cases pass with a
            // null reason.
            EXPECT_STREQ(reason, c.reason) << c.name << (big ? " big-endian" : "");
        }
    }
    bigEndianTarget = false;
}

TEST(FirmwareHeaderTest, EntryPointSumDoesNotWrap) {
    FirmwareHeader h = ValidHeader();
    h.setField32(kHdrEntryPoint, 0x100);  // address + header length wraps past 0 in 32 bits
    // 0xFFFFFFC0 + 64 = 0x100000000, which is 0 in 32 bits; without a wide sum the entry point
    // 0x100 would look as if it lay past the header.
    EXPECT_STREQ(checkImageHeader(h, 0xFFFFFFC0), "bad entry point");
}

// "abcde" is padded to 8 bytes and each group of four is reversed: "abcd" becomes "dcba" and "e"
// plus three zeros becomes three zeros plus "e", so the image is 64 header bytes plus 8, that is
// 72.
TEST(ImageBuilderTest, TextImageReversesEachGroupOfFour) {
    TempDir dir;
    std::string file = dir.Path("text");
    std::ofstream(file) << "abcde";
    targetArch = kArchArm;
    bigEndianTarget = false;
    FirmwareImage image;
    std::string spec = "V=5:T=1000:ff020000:TEXT:" + file;
    ASSERT_EQ(buildFileImage(spec.c_str(), &image), nullptr);
    EXPECT_EQ(image.length, 72u);
    const uint8_t expected[8] = {'d', 'c', 'b', 'a', 0, 0, 0, 'e'};
    EXPECT_EQ(std::memcmp(image.data.data() + 64, expected, 8), 0);
    // The check length and CRC cover only the 5 bytes of the file, taken from the reversed data;
    // V=5 and T=1000 become the version and the timestamp.
    EXPECT_EQ(image.header.checkLength(), 5u);
    EXPECT_EQ(image.header.crc(), crc16(expected, 5));
    EXPECT_EQ(image.header.version(), 5u);
    EXPECT_EQ(image.header.timestamp(), 1000u);
    EXPECT_EQ(image.header.totalLength(), 8192u);
    EXPECT_STREQ(buildFileImage("X=1:ff020000:TEXT:x", &image), "unknown option");
    EXPECT_STREQ(buildFileImage("ff020000:CODE:x", &image), "bad type");
    // The architecture is a global that the builder reads, so it is reset for the tests that
    // follow.
    targetArch = kArchNone;
}

// The returned pointers point into words, so words must stay alive and unchanged while argv is
// used.
std::vector<char*> Argv(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    return argv;
}

TEST(LoaderOptionsTest, BlockSizesAndToggles) {
    struct Case {
        std::vector<std::string> words;
        uint32_t block;
        bool verbose;
    };
    // Expected results: -W4, "-W 4" and -1 give 4; "-W 200" together with -O gives 32; 130 becomes
    // 128; -QQ and "-Q -Z" leave 128, and only the "-Q -Z" case turns verbose on.
    const Case cases[] = {
        {{"p", "-W4"}, 4, false},         {{"p", "-W", "4"}, 4, false},
        {{"p", "-1"}, 4, false},          {{"p", "-W", "200", "-O"}, 32, false},
        {{"p", "-W", "130"}, 128, false},  // rounded down to a multiple of 4
        {{"p", "-QQ"}, 128, false},       {{"p", "-Q", "-Z"}, 128, true},
    };
    for (const Case& c : cases) {
        // The parser writes the global maxBlockSize, so it is reset before each case and again
        // after the loop.
        kx2link::maxBlockSize = 128;
        std::vector<std::string> words = c.words;
        std::vector<char*> argv = Argv(words);
        LoaderRun run;
        run.program = "p";
        ASSERT_EQ(parseLoaderOptions(int(words.size()), argv.data(), run), 0);
        EXPECT_EQ(kx2link::maxBlockSize, c.block) << words[1];
        EXPECT_EQ(run.verbose, c.verbose) << words[1];
    }
    kx2link::maxBlockSize = 128;
}

TEST(LoaderOptionsTest, RefusedOptions) {
    struct Case {
        std::vector<std::string> words;
        const char* fatal;  // null: usage (2)
    };
    // Refusals throw their text, with the program name first and a newline at the end; -? and a -W
    // with no value instead return 2.
    const Case cases[] = {
        {{"p", "-W", "0"}, "p: bad block size: -W 0\n"},
        {{"p", "-W", "3"}, "p: bad block size: -W 3\n"},
        {{"p", "-N", "64"}, "p: bad node id: 64\n"},
        {{"p", "-a", "arm", "-a", "mb"}, "p: -a mb: can't switch arch\n"},
        {{"p", "-r", "x"}, "p: unsupported option: -r\n"},
        {{"p", "-p", "1=x"}, "p: bad patch specification: 1=x\n"},
        {{"p", "-J", "1FF004000"}, "p: bad jump: -J1FF004000\n"},
        {{"p", "-J", "FF00400G"}, "p: bad jump: -JFF00400G\n"},
        {{"p", "-A", "FF020000:1FF040000"}, "p: bad addr list: FF020000:1FF040000\n"},
        {{"p", "-?"}, nullptr},
        {{"p", "-W"}, nullptr},
    };
    for (const Case& c : cases) {
        // A global set by one case's -a would otherwise carry over, which the "can't switch arch"
        // case relies on not happening.
        targetArch = kArchNone;
        std::vector<std::string> words = c.words;
        std::vector<char*> argv = Argv(words);
        LoaderRun run;
        run.program = "p";
        try {
            int rc = parseLoaderOptions(int(words.size()), argv.data(), run);
            EXPECT_EQ(c.fatal, nullptr) << words[1];
            EXPECT_EQ(rc, 2);
        } catch (const char* text) {
            ASSERT_NE(c.fatal, nullptr) << text;
            EXPECT_STREQ(text, c.fatal);
        }
    }
    targetArch = kArchNone;
    kx2link::maxBlockSize = 128;
}

TEST(LoaderOptionsTest, FilesThatCannotBecomeImages) {
    TempDir dir;
    const std::string folder = dir.Path("");  // opens, but reads fail
    const std::string big = dir.Path("big.bin");
    {
        std::ofstream out(big, std::ios::binary);
        std::vector<char> bytes(4 * 1024 * 1024 + 1, 'a');  // more than the largest flash
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    struct Case {
        std::string option, spec;
        std::string fatal;
    };
    // The directory opens but cannot be read: -M and -S report an internal loading error while -D
    // reports bad data; the 4 MiB + 1 file is refused by all three options as too large.
    const Case cases[] = {
        {"-M", "ff020000:TEXT:" + folder, "internal error loading \"" + folder + "\"\n"},
        {"-M", "ff020000:DATA:" + folder, "internal error loading \"" + folder + "\"\n"},
        {"-S", "ff000000:4711:10001::" + folder, "internal error loading \"" + folder + "\"\n"},
        {"-D", "ff030000:" + folder, "p: bad data: -D ff030000:" + folder + "\n"},
        {"-M", "ff020000:TEXT:" + big, "p: file too large: -M ff020000:TEXT:" + big + "\n"},
        {"-S", "ff000000:4711:10001::" + big,
         "p: file too large: -S ff000000:4711:10001::" + big + "\n"},
        {"-D", "ff030000:" + big, "p: file too large: -D ff030000:" + big + "\n"},
    };
    for (const Case& c : cases) {
        // Each case selects arm with -a first, and targetArch is reset beforehand so that -a does
        // not meet an architecture left by the previous case.
        std::vector<std::string> words = {"p", "-a", "arm", c.option, c.spec};
        std::vector<char*> argv = Argv(words);
        targetArch = kArchNone;
        LoaderRun run;
        run.program = "p";
        try {
            parseLoaderOptions(int(words.size()), argv.data(), run);
            // A parse that returns without throwing fails the case.
            ADD_FAILURE() << c.option << " " << c.spec;
        } catch (const char* text) {
            // Comparing a std::string with the thrown const char* compares the text itself.
            EXPECT_EQ(text, c.fatal);
        }
    }
    targetArch = kArchNone;
}

TEST(LoaderOptionsTest, DashesEndTheOptionsAndAreConsumed) {
    // "--" ends the options and is consumed, so "-F" after it becomes a package name and force
    // stays off, while -U before it sets strictness to 1.
    std::vector<std::string> words = {"p", "-U", "--", "-F", "pkg"};
    std::vector<char*> argv = Argv(words);
    LoaderRun run;
    ASSERT_EQ(parseLoaderOptions(int(words.size()), argv.data(), run), 0);
    EXPECT_EQ(run.strictness, 1u);
    EXPECT_FALSE(run.force);
    EXPECT_EQ(run.packages, (std::vector<std::string>{"-F", "pkg"}));
}

TEST(FlashGeometryTest, SectorsBanksAndContainment) {
    targetArch = kArchArm;
    flashChipId = 0x1F00CB;
    flashBaseSetting = 0;
    uint32_t size = 0, index = 0;
    // With this chip id and base 0, 0xFF004000 starts sector 1 of 0x8000 bytes and 0xFF020000
    // starts sector 8 of 0x10000 bytes; 0xFF100000 lies outside, so the lookup returns 0.
    EXPECT_EQ(findFlashSector(0xFF004000, &size, &index), 0xFF004000u);
    EXPECT_EQ(size, 0x8000u);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(findFlashSector(0xFF020000, &size, &index), 0xFF020000u);
    EXPECT_EQ(size, 0x10000u);
    EXPECT_EQ(index, 8u);
    EXPECT_EQ(findFlashSector(0xFF100000, &size, &index), 0u);
    // The flash spans exactly 0x100000 bytes from 0xFF000000, so one byte more is refused.
    EXPECT_TRUE(flashContains(0xFF000000, 0x100000));
    EXPECT_FALSE(flashContains(0xFF000000, 0x100001));
    // 0xFFF00000 + 0x01000000 = 0x100F00000, which would wrap to 0x00F00000 in 32 bits; the check
    // must still refuse it.
    EXPECT_FALSE(flashContains(0xFFF00000, 0x01000000));  // would wrap in 32 bits
    flashChipId = 0x1227E;
    EXPECT_EQ(flashChipSize(0x1227E), 4u * 1024 * 1024);
    flashChipId = 0;
    targetArch = kArchNone;
}

TEST(LoaderReportingTest, Percentages) {
    ProgressTask task;
    // Exactly half of the total reports 49 rather than 50, and a local task at full length reports
    // 99 before progressEnd.
    progressTotal = 0x30000;
    progressPosition = 0x18000;
    EXPECT_EQ(globalPercent(), 49u);
    progressPosition = 0;
    progressBegin(&task, "erase", 0, 0x10000, false);
    progressAdvance(&task, 0x8000);
    EXPECT_EQ(localPercent(task), 49u);
    progressAdvance(&task, 0x8000);
    EXPECT_EQ(localPercent(task), 99u);
    progressEnd(&task);
    progressTotal = 0;
    progressPosition = 0;
}

TEST(LoaderReportingTest, RestartTaskTopsUpTheBudgetWithoutWrapping) {
    struct Case {
        uint32_t total, position;
    };
    // Positions below, at, two past and far past the total, all of which must still end at 100
    // percent.
    const Case cases[] = {
        {0x30000, 0x18000}, {0x30000, 0x30000}, {0x30000, 0x30002}, {0x30000, 0x90000}};
    // progressCallback takes a lambda without captures, so the vectors are reached through static
    // pointers that are pointed at each case's fresh vectors.
    static std::vector<unsigned>* locals = nullptr;
    static std::vector<unsigned>* globals = nullptr;
    for (const Case& c : cases) {
        std::vector<unsigned> l, g;
        locals = &l;
        globals = &g;
        progressCallback = [](const char*, unsigned, unsigned global, unsigned local) {
            locals->push_back(local);
            globals->push_back(global);
            return 0;
        };
        progressTotal = c.total;
        progressPosition = c.position;
        progressEnabled = true;
        LoaderRun run;  // neither -J nor -B: no camera access
        // A run with neither -J nor -B does no camera access, so finishRun only reports its
        // restart task: exactly two local values, 0 and 100.
        finishRun(run);
        progressCallback = nullptr;
        ASSERT_EQ(l.size(), 2u) << c.position;
        EXPECT_EQ(l.front(), 0u) << c.position;  // a task with a known total starts at 0
        EXPECT_EQ(l.back(), 100u) << c.position;
        EXPECT_EQ(g.back(), 100u) << c.position;
        // The task adds to the budget, so in every case the position ends past the total instead
        // of wrapping.
        EXPECT_GT(progressPosition, progressTotal) << c.position;
    }
    progressEnabled = false;
    progressTotal = 0;
    progressPosition = 0;
}

TEST(LoaderReportingTest, LongFatalTextIsCutSafely) {
    std::string longText(1000, 'x');
    try {
        fwFatal("%s", longText.c_str());
    } catch (const char* text) {
        // The thrown text is cut to kFatalTextSize - 1 characters, leaving room for the
        // terminator.
        EXPECT_EQ(std::strlen(text), kFatalTextSize - 1);
    }
}

}  // namespace
}  // namespace kx2test

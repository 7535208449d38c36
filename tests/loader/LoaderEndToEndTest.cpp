// loadFirmware against a virtual camera's boot monitor: programming, a second run, refused
// packages, power loss, progress and warnings, monitor faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/loader/LoaderReporting.h"
#include "library/foundation/CameraConstants.h"
#include "tests/loader/LoaderFixture.h"

namespace kx2test {
namespace {

constexpr uint32_t kAppAddress = 0xFF020000;  // bank 1, a 64 KB sector
constexpr uint32_t kDataAddress = 0xFF060000;
// Bank 0 is the region the first test reads before and after programming, and expects to stay
// unchanged.
constexpr uint32_t kBank0 = 0xFF000000;
constexpr uint32_t kBank0Size = 0x20000;

// The error line needs word & ffff0000 to equal 20000. The runs below expect the 10001:ffffffff
// lines to match, and 10001 & ffff0000 is 10000, so the error line is not chosen.
const char* const kFileList =
    "[Setup]\n"
    "SyntaxVersion=100\n"
    "UpdateVersion=101\n"
    "[DeviceList]\n"
    "10001:ffffffff\n"
    "[FileList]\n"
    "ff020000 10001:ffffffff app.bin\n"
    "ff060000 10001:ffffffff data.bin\n"
    "ff0a0000 20000:ffff0000 error:Wrong_camera_model\n";

struct Package {
    std::vector<uint8_t> app;
    std::vector<uint8_t> data;
};

// Both images carry the same version but differ in seed and length. The erase counts below rely on
// their sizes.
Package MakeImages(uint32_t version = 1) {
    ImageSpec app;
    app.bodyLength = 100000;  // reaches into the second 64 KB sector
    app.version = version;
    app.seed = 3;
    ImageSpec data;
    data.bodyLength = 3000;
    data.version = version;
    data.seed = 9;
    return {BuildImage(app), BuildImage(data)};
}

class LoaderEndToEnd : public LoaderFixture {
  protected:
    // Always packs app.bin and data.bin; only the file list varies.
    std::string StandardPackage(const Package& p, const std::string& fileList = kFileList) {
        return WritePackage(
            PackageBuilder().FileList(fileList).Entry("app.bin", p.app).Entry("data.bin", p.data));
    }
    void ExpectProgrammed(const Package& p) {
        EXPECT_EQ(FlashAt(kAppAddress, uint32_t(p.app.size())), p.app);
        EXPECT_EQ(FlashAt(kDataAddress, uint32_t(p.data.size())), p.data);
    }
};

TEST_F(LoaderEndToEnd, ProgramsImagesByteForByteAndSecondRunFindsNothingToDo) {
    Package p = MakeImages();
    std::string path = StandardPackage(p);
    std::vector<uint8_t> bank0 = FlashAt(kBank0, kBank0Size);

    LoaderResult first = RunLoader({"-N0", "-U", "-P", "-B", path});
    ASSERT_FALSE(first.fatal) << first.text;
    EXPECT_EQ(first.code, 0);
    ExpectProgrammed(p);
    EXPECT_EQ(FlashAt(kBank0, kBank0Size), bank0);  // the running monitor's bank is untouched
    const int erases = monitor->EraseCount();
    // 100000 body bytes plus the header exceed 65536, so the application needs two sectors; 3000
    // data bytes need one.
    EXPECT_EQ(erases, 3);  // two sectors for the application, one for the data
    const int restarts = monitor->RestartCount();
    EXPECT_GE(restarts, 3);  // a monitor restart per image and the final restart

    // The final restart takes the camera off the link, so the next run starts only once it answers
    // again.
    WaitForCamera();
    LoaderResult second = RunLoader({"-R4711", "-U", "-P", "-B", path});
    ASSERT_FALSE(second.fatal) << second.text;
    EXPECT_EQ(second.code, 0);
    // An unchanged erase count and a single extra restart show that the second run found every
    // image already current.
    EXPECT_EQ(monitor->EraseCount(), erases);
    EXPECT_EQ(monitor->RestartCount(), restarts + 1);  // only the final restart
    ExpectProgrammed(p);
}

TEST_F(LoaderEndToEnd, NewerVersionIsProgrammedOverOlder) {
    ASSERT_EQ(RunLoader({"-N0", "-U", "-P", "-B", StandardPackage(MakeImages(1))}).code, 0);
    WaitForCamera();
    // Version 2 headers make both images newer than flash, so -U programs them over version 1.
    Package next = MakeImages(2);
    LoaderResult r = RunLoader({"-N0", "-U", "-P", "-B",
                                WritePackage(PackageBuilder()
                                                 .FileList(kFileList)
                                                 .Entry("app.bin", next.app)
                                                 .Entry("data.bin", next.data),
                                             "next.zim")});
    ASSERT_FALSE(r.fatal) << r.text;
    EXPECT_EQ(r.code, 0);
    ExpectProgrammed(next);
}

struct RefusalCase {
    const char* name;
    std::string expected;  // the thrown text
};

class LoaderRefusal : public LoaderEndToEnd {
  protected:
    // Runs and checks that nothing of the flash changed.
    void ExpectRefused(const std::string& path, const std::string& expected) {
        // One megabyte from bank 0 covers the monitor's bank and both image addresses, so a write
        // anywhere in that span shows up as a difference.
        std::vector<uint8_t> before = FlashAt(kBank0, 0x100000);
        LoaderResult r = RunLoader({"-N0", "-U", "-P", "-B", path});
        EXPECT_TRUE(r.fatal);
        EXPECT_EQ(r.text, expected);
        EXPECT_EQ(FlashAt(kBank0, 0x100000), before);
        EXPECT_EQ(monitor->EraseCount(), 0);
        EXPECT_EQ(backend->liveContexts(), 0);  // the link was closed before the throw
    }
};

TEST_F(LoaderRefusal, DamagedArchiveIsRefused) {
    std::string path = StandardPackage(MakeImages());
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f.write("JUNKJUNK", 8);  // no longer a zip
    // In an archive without a comment, the last 22 bytes are the end-of-central-directory record.
    f.seekp(-22, std::ios::end);
    f.write("XXXXXXXXXXXXXXXXXXXXXX", 22);  // end of central directory gone
    f.close();
    ExpectRefused(path, "kx2load: bad file file: " + path + "\n");
}

TEST_F(LoaderRefusal, DamagedEntryIsRefused) {
    Package p = MakeImages();
    std::string path = dir.Path("stored.zim");
    ASSERT_TRUE(PackageBuilder()
                    .FileList(kFileList)
                    .Entry("app.bin", p.app)
                    .Entry("data.bin", p.data)
                    .Write(path, /*store=*/true));
    // Flip one byte inside the stored application entry: its CRC no longer matches.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string text(all.begin(), all.end());
    // The first match is the name in the application's local header. The offset 7 + 5000 past it
    // lies within the stored application bytes.
    size_t at = text.find("app.bin");
    ASSERT_NE(at, std::string::npos);
    f.seekp(std::streamoff(at + 7 + 5000));
    f.put(char(all[at + 7 + 5000] ^ 0x40));
    f.close();
    // An entry whose CRC fails is reported as a missing file.
    ExpectRefused(path, "kx2load: missing file: app.bin\n");
}

TEST_F(LoaderRefusal, WrongModelIsRefused) {
    const std::string list =
        "[DeviceList]\n"
        "20002:ffff\n"
        "[FileList]\n"
        "ff020000 20002:ffff app.bin\n";
    // 20002:ffff can never match: masking with ffff leaves at most ffff, which is never 20002.
    ExpectRefused(StandardPackage(MakeImages(), list), "unsupported device for this firmware\n");
}

TEST_F(LoaderRefusal, ErrorLineOfTheFileListIsTheFatalText) {
    const std::string list =
        "[FileList]\n"
        "ff020000 10001:ffffffff app.bin\n"
        "ff0a0000 10001:ffffffff error:Wrong_camera_model\n";
    // The text comes after the program name in quotes, with underscores turned into spaces.
    ExpectRefused(StandardPackage(MakeImages(), list), "kx2load: \"Wrong camera model\"\n");
}

TEST_F(LoaderRefusal, PackageTextIsNeverAFormat) {
    const std::string list = "[FileList]\nff020000 0:0 error:%s%n%x_%08X\n";
    // The printf directives come out literally; only the underscore changes, into a space.
    ExpectRefused(StandardPackage(MakeImages(), list), "kx2load: \"%s%n%x %08X\"\n");
}

TEST_F(LoaderRefusal, BadHeaderIsRefused) {
    Package p = MakeImages();
    p.app[6] ^= 0xFF;  // the CRC complement no longer matches
    ExpectRefused(StandardPackage(p), "FF020000: magic mismatch\n");
}

TEST_F(LoaderRefusal, ImageLongerThanItsBlockIsRefused) {
    Package p = MakeImages();
    ImageSpec spec;
    spec.bodyLength = 9000;
    spec.checkLength = 4000;
    spec.totalLength = 8192;  // the header claims less than the entry holds
    p.data = BuildImage(spec);
    // The message names the image by its flash address, FF060000 for data.bin.
    ExpectRefused(StandardPackage(p), "FF060000: data longer than total length\n");
}

TEST_F(LoaderRefusal, ImageInsideASectorIsRefused) {
    // FF022000 is 0x2000 into the 64 KB sector that starts at FF020000.
    const std::string list = "[FileList]\nff022000 10001:ffffffff app.bin\n";
    ExpectRefused(StandardPackage(MakeImages(), list), "FF022000: not on a sector boundary\n");
}

TEST_F(LoaderEndToEnd, PowerLossDuringWriteThenSecondRunEndsWithCorrectFlash) {
    Package p = MakeImages();
    std::string path = StandardPackage(p);
    // Past the pre-zeroing of the two sectors (128 KB) and 20 KB into the application's data.
    monitor->LosePowerAfterFlashBytes(0x20000 + 4 + 20000);
    LoaderResult first = RunLoader({"-N0", "-U", "-P", "-B", path});
    ASSERT_TRUE(first.fatal);
    EXPECT_NE(first.text.find("data write failed"), std::string::npos) << first.text;
    std::vector<uint8_t> head = FlashAt(kAppAddress, 8);
    EXPECT_EQ(head, std::vector<uint8_t>(8, 0xFF));  // the first eight bytes come last

    // With power restored, the second run programs the partly written application completely.
    monitor->PowerOn();
    LoaderResult second = RunLoader({"-N0", "-U", "-P", "-B", path});
    ASSERT_FALSE(second.fatal) << second.text;
    ExpectProgrammed(p);
}

// Progress and warnings as the application's callbacks see them.
struct Seen {
    std::vector<std::string> actions;
    std::vector<unsigned> globals;
    std::vector<std::string> warnings;
    int hundreds = 0;
};
Seen* seen = nullptr;

int OnProgress(const char* action, unsigned, unsigned global, unsigned local) {
    // An action is recorded only when it changes, so consecutive reports for one action appear
    // once.
    if (seen->actions.empty() || seen->actions.back() != action) seen->actions.push_back(action);
    seen->globals.push_back(global);
    EXPECT_LE(local, 100u);
    if (local == 100) ++seen->hundreds;
    return 0;
}
int OnWarning(const char* text) {
    seen->warnings.push_back(text);
    return 0;
}

TEST_F(LoaderEndToEnd, ProgressAndWarningsReachTheCallbacks) {
    Seen s;
    seen = &s;
    progressCallback = OnProgress;
    warningCallback = OnWarning;
    // The flash's copy of the serial number differs from the monitor's: a warning only.
    uint8_t other[4] = {1, 2, 3, 4};
    // The bytes 1, 2, 3, 4 at FF000040 read as the little-endian word 04030201 in the warning;
    // 00001267 is 4711 in hex.
    monitor->GetFlash().Store(0xFF000040, other, 4);
    Package p = MakeImages();
    LoaderResult r = RunLoader({"-N0", "-U", "-P", "-B", StandardPackage(p)});
    ASSERT_FALSE(r.fatal) << r.text;
    ExpectProgrammed(p);
    for (const char* action : {"check", "reboot", "erase", "write", "verify", "restart"}) {
        EXPECT_NE(std::find(s.actions.begin(), s.actions.end(), action), s.actions.end()) << action;
    }
    EXPECT_EQ(s.actions.back(), "restart");
    EXPECT_EQ(s.globals.back(), 100u);
    ASSERT_EQ(s.warnings.size(), 1u);
    EXPECT_EQ(s.warnings[0], "S/N spoofing: 04030201:00001267\n");

    // Without -P no progress is reported, warnings still are.
    s = Seen();
    WaitForCamera();
    // The flash still holds the differing bytes, so the warning comes again even though progress
    // is now silent.
    LoaderResult quiet = RunLoader({"-N0", "-U", "-B", StandardPackage(p, kFileList)});
    ASSERT_FALSE(quiet.fatal) << quiet.text;
    EXPECT_TRUE(s.actions.empty());
    EXPECT_EQ(s.warnings.size(), 1u);
    seen = nullptr;
}

TEST_F(LoaderEndToEnd, OverallProgressReachesHundredOnlyWithTheRestart) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"package", {"-N0", "-U", "-P", "-B", StandardPackage(MakeImages())}},
        {"hardware-information patch", {"-N0", "-P", "-a", "arm", "-p", "4711=4712"}},
    };
    for (const Case& c : cases) {
        MakeCamera(kx2vcam::BootMonitorConfig());
        struct Report {
            std::string action;
            unsigned global;
        };
        // A captureless lambda converts to the plain function pointer progressCallback holds, so
        // the reports travel through this static pointer.
        static std::vector<Report>* reports = nullptr;
        std::vector<Report> seenReports;
        reports = &seenReports;
        progressCallback = [](const char* action, unsigned, unsigned global, unsigned) {
            reports->push_back({action, global});
            return 0;
        };
        LoaderResult r = RunLoader(c.args);
        // Both are cleared right after the run, before any ASSERT can leave the loop body.
        progressCallback = nullptr;
        reports = nullptr;
        ASSERT_FALSE(r.fatal) << c.name << ": " << r.text;
        ASSERT_FALSE(seenReports.empty()) << c.name;
        EXPECT_EQ(seenReports.back().action, "restart") << c.name;
        EXPECT_EQ(seenReports.back().global, 100u) << c.name;
        unsigned last = 0;
        // Overall progress must never go down, and it must stay below 100 until the restart, the
        // only action allowed to reach 100.
        for (const Report& report : seenReports) {
            if (report.action != "restart") {
                EXPECT_LT(report.global, 100u) << c.name << ": " << report.action;
            }
            EXPECT_GE(report.global, last) << c.name << ": " << report.action;
            last = report.global;
        }
    }
}

TEST_F(LoaderEndToEnd, MonitorThatStaysBusyEndsTheRun) {
    monitor->StayBusy(true);
    LoaderResult r = RunLoader({"-N0", "-U", "-P", "-B", StandardPackage(MakeImages())});
    EXPECT_TRUE(r.fatal);
    EXPECT_EQ(r.text, std::string("monitor does not arm: A5ED0002\n"));
}

TEST_F(LoaderEndToEnd, EraseThatNeverFinishesAborts) {
    monitor->EraseNeverFinishes(true);
    // The erase now polls three times instead of 30. The usual count is restored right after the
    // run so later tests get it.
    kx2loader::loaderTimings().erasePolls = 3;
    LoaderResult r = RunLoader({"-N0", "-U", "-P", "-B", StandardPackage(MakeImages())});
    kx2loader::loaderTimings().erasePolls = 30;
    EXPECT_TRUE(r.fatal);
    EXPECT_EQ(r.text, "FF020000: aborting\n");
    EXPECT_EQ(monitor->EraseCount(), 4);
}

TEST_F(LoaderEndToEnd, NoCameraAtTheNodeReturnsOne) {
    // There is no camera at index 5, so the lookup fails and the run returns code 1 without a
    // fatal text, having closed its context.
    LoaderResult r = RunLoader({"-N5", "-U", "-P", "-B", StandardPackage(MakeImages())});
    EXPECT_FALSE(r.fatal);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(backend->liveContexts(), 0);
}

// A backend whose camera access throws on its Nth read, as a library call may.
class ThrowingBackend : public VcamLinkBackend {
  public:
    int ReadRegisterBlock(Handle context, uint16_t space, uint32_t address, uint32_t* buffer,
                          uint32_t quadlets) override {
        // Counts down from readsBeforeThrow and throws on the read that brings it to zero. Left at
        // 0, the counter goes negative and the throw does not come.
        if (--readsBeforeThrow == 0) throw std::bad_alloc();
        return VcamLinkBackend::ReadRegisterBlock(context, space, address, buffer, quadlets);
    }
    int readsBeforeThrow = 0;
};

TEST_F(LoaderEndToEnd, ExceptionOtherThanAFatalTextClosesTheLink) {
    std::string path = StandardPackage(MakeImages());
    for (int reads : {3, 40}) {  // during the monitor handshake; while the monitor restarts
        auto throwing = std::make_shared<ThrowingBackend>();
        throwing->AddCamera(camera.get());
        throwing->readsBeforeThrow = reads;
        // Every run in this loop uses the throwing backend; the fixture's backend is restored
        // after the loop.
        kx2link::vlk_set_backend(throwing);
        EXPECT_THROW(RunLoader({"-N0", "-U", "-P", "-B", path}), std::bad_alloc) << reads;
        EXPECT_EQ(throwing->liveContexts(), 0) << reads;
        // Progress reporting is switched off again even when the run leaves through a foreign
        // exception.
        EXPECT_FALSE(kx2loader::progressEnabled) << reads;
        // The run may have ended in a restart of the monitor: the next one begins once the
        // camera is back, as a user's would.
        WaitForCamera();
    }
    kx2link::vlk_set_backend(backend);
    // A normal run afterwards must still succeed after the two thrown runs.
    ASSERT_EQ(RunLoader({"-N0", "-U", "-P", "-B", path}).code, 0);
}

TEST_F(LoaderEndToEnd, AlternateMonitorWindowProgramsToo) {
    Package p = MakeImages();
    LoaderResult r = RunLoader({"-N0", "-O", "-U", "-P", "-B", StandardPackage(p)});
    ASSERT_FALSE(r.fatal) << r.text;
    ExpectProgrammed(p);
    // Under -O, no single transfer exceeds 32 bytes.
    EXPECT_LE(backend->largestTransfer, 32u);
}

TEST_F(LoaderEndToEnd, BlockSizeOfOneRunDoesNotCarryOverToTheNext) {
    Package p = MakeImages();
    std::string path = StandardPackage(p);
    // This run leaves the link's block size at 4 bytes, as the check after it shows.
    ASSERT_EQ(RunLoader({"-N0", "-1", "-Z", path}).code, 0);
    WaitForCamera();
    EXPECT_EQ(kx2link::maxBlockSize, 4u);
    // largestTransfer is a running maximum over the backend's life, so it is zeroed before the run
    // it measures.
    backend->largestTransfer = 0;
    ASSERT_EQ(RunLoader({"-N0", "-U", "-P", "-B", path}).code, 0);
    // Transfers are back to 128 bytes, not the 4 bytes left by the -1 run.
    EXPECT_EQ(backend->largestTransfer, 128u);
    ExpectProgrammed(p);
}

TEST_F(LoaderEndToEnd, TweakRecordIsWrittenAndEepromChangesPrecedeNothingToDo) {
    LoaderResult r = RunLoader({"-N0", "-T", "1:0A0B"});
    ASSERT_FALSE(r.fatal) << r.text;
    // The -T 1:0A0B record stores 0A and 0B as its bytes 0 and 1.
    EXPECT_EQ(monitor->TweakWord(), 0x02015941u);
    EXPECT_EQ(monitor->TweakByte(0), 0x0A);
    EXPECT_EQ(monitor->TweakByte(1), 0x0B);

    WaitForCamera();
    // A channel update happens before the packages are looked at, so it stays done.
    LoaderResult e = RunLoader({"-N0", "-E", "U5.4711.77", "-F"});
    EXPECT_TRUE(e.fatal);
    EXPECT_EQ(e.text, "kx2load: nothing to do\n");
    // U5.4711.77 leaves 5 in word 1 and 0x77 in word 6, even though the run then ended fatally.
    EXPECT_EQ(monitor->EepromWord(0, 1), 5u);
    EXPECT_EQ(monitor->EepromWord(0, 6), 0x77u);
}

TEST_F(LoaderEndToEnd, EepromMismatchIsRefusedWithoutForce) {
    LoaderResult e = RunLoader({"-N0", "-E", "5.4711", StandardPackage(MakeImages())});
    EXPECT_TRUE(e.fatal);
    // Without U, the -E values are compared instead of written: 5 requested against 1 stored is
    // fatal, and the word stays 1.
    EXPECT_EQ(e.text, "kx2load: eeprom: features[0] mismatch: 5 vs 1 \n");
    EXPECT_EQ(monitor->EepromWord(0, 1), 1u);
}

TEST_F(LoaderEndToEnd, ImageInTheMonitorsBankIsWrittenFromTheOtherCopy) {
    ImageSpec spec;
    spec.bodyLength = 5000;  // one 8 KB sector of bank 0
    std::vector<uint8_t> image = BuildImage(spec);
    std::string path =
        WritePackage(PackageBuilder().FileList("ff00c000 0:0 boot.bin\n").Entry("boot.bin", image));
    // The 32 KB from FF004000 up to the image at FF00C000 must come through the write unchanged.
    std::vector<uint8_t> copy0 = FlashAt(0xFF004000, 0x8000);
    LoaderResult r = RunLoader({"-N0", "-U", "-P", "-B", path});
    ASSERT_FALSE(r.fatal) << r.text;
    EXPECT_EQ(FlashAt(0xFF00C000, uint32_t(image.size())), image);
    EXPECT_EQ(FlashAt(0xFF004000, 0x8000), copy0);
}

TEST_F(LoaderEndToEnd, OptionImagesAndDebugBits) {
    ImageSpec spec;
    spec.bodyLength = 3000;
    std::vector<uint8_t> raw = BuildImage(spec);
    std::string file = dir.Path("raw.bin");
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
    }
    // -D image, erased sectors left alone (-@5), jump to the first monitor copy at the end.
    LoaderResult r = RunLoader({"-N0", "-@5", "-J", "FF004000", "-D", "ff030000:" + file});
    ASSERT_FALSE(r.fatal) << r.text;
    EXPECT_EQ(FlashAt(0xFF030000, uint32_t(raw.size())), raw);
    EXPECT_EQ(monitor->EraseCount(), 0);  // the sector was erased already
    // The recorded execution address is 0x40 past the address given with -J.
    EXPECT_EQ(monitor->ExecutionAddress(), 0xFF004040u);

    // Without the colon between address and file, the whole -D argument is rejected as an address.
    LoaderResult bad = RunLoader({"-N0", "-D", "ff030000" + file});
    EXPECT_EQ(bad.text, "kx2load: bad addr: -D ff030000" + file + "\n");
    LoaderResult both = RunLoader({"-N0", "-B", "-J", "FF004000", "-D", "ff030000:" + file});
    EXPECT_EQ(both.text, "kx2load: can't specify both -B & -JFF004000\n");
}

TEST_F(LoaderEndToEnd, HardwareInfoPatchRewritesTheSerialNumber) {
    LoaderResult r = RunLoader({"-N0", "-a", "arm", "-p", "4711=4712"});
    ASSERT_FALSE(r.fatal) << r.text;
    // 4712 is 0x1268, stored little-endian as 68 12 00 00 and followed by the word 0x00010001.
    std::vector<uint8_t> words = FlashAt(0xFF000040, 8);
    EXPECT_EQ(words, (std::vector<uint8_t>{0x68, 0x12, 0, 0, 0x01, 0, 0x01, 0}));
    WaitForCamera();
    // The flash now holds 4712, so a patch expecting 1 is refused, and the message shows the
    // expected and the found pair.
    LoaderResult wrong = RunLoader({"-N0", "-a", "arm", "-p", "1=2"});
    EXPECT_EQ(wrong.text, "kx2load: bad patch specification: 1:00010001 <> 4712:00010001\n");
}

TEST_F(LoaderEndToEnd, BootZeroIsPatchedOnce) {
    kx2vcam::BootMonitorConfig config;
    config.chipId = 0x1F00C0;
    MakeCamera(config);
    // The reference bytes are placed where the patch looks for them, so this chip gets the
    // boot-zero patch in the first run.
    constexpr auto reference = kx2shared::MakeBootZeroReference();
    monitor->GetFlash().Store(0xFF000000 + kx2shared::kBootZeroReferenceOffset, reference.bytes,
                              sizeof reference.bytes);
    ImageSpec spec;
    spec.bodyLength = 3000;
    std::vector<uint8_t> image = BuildImage(spec);
    std::string path =
        WritePackage(PackageBuilder().FileList("ff100000 0:0 app.bin\n").Entry("app.bin", image));
    ASSERT_FALSE(RunLoader({"-N0", "-U", "-P", path}).fatal);
    constexpr auto program = kx2shared::MakeBootZeroPatchProgram();
    // After the run, that span must hold the patch program's bytes starting from offset 64.
    std::vector<uint8_t> patched(program.bytes + 64, program.bytes + 64 + sizeof reference.bytes);
    EXPECT_EQ(FlashAt(0xFF000000 + kx2shared::kBootZeroReferenceOffset, sizeof reference.bytes),
              patched);
    EXPECT_EQ(FlashAt(0xFF100000, uint32_t(image.size())), image);
    const int restarts = monitor->RestartCount();
    WaitForCamera();
    ASSERT_FALSE(RunLoader({"-N0", "-U", "-P", path}).fatal);
    // The second run finds the patch in place and the image current, so the restart count does not
    // move.
    EXPECT_EQ(monitor->RestartCount(), restarts);  // nothing patched, nothing programmed
}

// A run under -O reaches the monitor through its alternate window only, the boot-zero patch's
// jump included: mixing windows within one jump would arm, jump and poll through a window the
// run does not use.
TEST_F(LoaderEndToEnd, BootZeroPatchJumpsThroughTheMonitorWindowInUse) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        uint32_t window, otherWindow;
    };
    const Case cases[] = {
        {"main window", {}, 0xF3000000, 0xFFFF0000},
        {"alternate window", {"-O"}, 0xFFFF0000, 0xF3000000},
    };
    constexpr auto reference = kx2shared::MakeBootZeroReference();
    constexpr auto program = kx2shared::MakeBootZeroPatchProgram();
    const std::vector<uint8_t> patched(program.bytes + 64,
                                       program.bytes + 64 + sizeof reference.bytes);
    for (const Case& c : cases) {
        kx2vcam::BootMonitorConfig config;
        config.chipId = 0x1F00C0;
        MakeCamera(config);
        monitor->GetFlash().Store(0xFF000000 + kx2shared::kBootZeroReferenceOffset, reference.bytes,
                                  sizeof reference.bytes);
        std::vector<std::string> args = {"-N0", "-U", "-T", "1:0A"};  // a run with nothing to flash
        args.insert(args.end(), c.options.begin(), c.options.end());
        LoaderResult r = RunLoader(args);
        ASSERT_FALSE(r.fatal) << c.name << ": " << r.text;
        EXPECT_EQ(FlashAt(0xFF000000 + kx2shared::kBootZeroReferenceOffset, sizeof reference.bytes),
                  patched)
            << c.name;
        bool jumped = false;
        int otherWindow = 0;
        // Only accesses in space 0xFFFF are looked at. A write at window + 96 counts as the jump,
        // and any access within the other window's 64 KB is counted against the run.
        for (const kx2vcam::AccessRecord& a : camera->AccessLog()) {
            if (a.space != 0xFFFF) continue;
            jumped = jumped || (a.write && a.address == c.window + 96);
            otherWindow += a.address >= c.otherWindow && a.address < c.otherWindow + 0x10000;
        }
        EXPECT_TRUE(jumped) << c.name;
        EXPECT_EQ(otherWindow, 0) << c.name;
        WaitForCamera();
    }
}

TEST_F(LoaderEndToEnd, VerifyCatchesFlashThatDoesNotHoldTheImage) {
    struct Case {
        const char* name;
        bool worn;        // else a transient read error
        bool repairBit3;  // -@3
        const char* text;
    };
    // With -@3, worn cells and a single flipped read give different texts; without it, both give a
    // plain data mismatch.
    const Case cases[] = {
        {"worn cells", true, false, "FF020000: data mismatch\n"},
        {"worn cells, repair", true, true, "FF020000: data mismatch (recovered)\n"},
        {"read error", false, false, "FF020000: data mismatch\n"},
        {"read error, repair", false, true, "FF020000: transient data mismatch\n"},
    };
    Package p = MakeImages();
    for (const Case& c : cases) {
        MakeCamera(kx2vcam::BootMonitorConfig());
        uint32_t offset = 0x200;
        while (p.app[offset] == 0) ++offset;
        if (c.worn) {
            monitor->GetFlash().StickBitsAtZero(kAppAddress + offset, 0xFF);
        } else {
            monitor->GetFlash().FlipNextRead(kAppAddress + offset);
        }
        std::vector<std::string> args = {"-N0", "-U", "-P", "-B", StandardPackage(p)};
        if (c.repairBit3) args.insert(args.begin(), "-@3");
        LoaderResult r = RunLoader(args);
        EXPECT_TRUE(r.fatal) << c.name;
        EXPECT_EQ(r.text, c.text) << c.name;
    }
}

TEST_F(LoaderEndToEnd, AccessLostOnTheWayIsRetriedAfterReconnecting) {
    Package p = MakeImages();
    camera->DropNext(1);  // the vendor word's first read goes unanswered
    LoaderResult r = RunLoader({"-N0", "-U", "-P", "-B", StandardPackage(p)});
    ASSERT_FALSE(r.fatal) << r.text;
    ExpectProgrammed(p);
    // A second created context shows the loader reconnected before retrying the lost read.
    EXPECT_GE(backend->createdContexts, 2);

    WaitForCamera();
    camera->FailNext(2);  // the bus options' read and its retry: no link
    LoaderResult lost = RunLoader({"-N0", "-U", "-P", "-B", StandardPackage(p)});
    EXPECT_FALSE(lost.fatal);
    // Losing both reads ends the run with code 1 rather than a fatal text, and its context is
    // closed.
    EXPECT_EQ(lost.code, 1);
    EXPECT_EQ(backend->liveContexts(), 0);
}

TEST_F(LoaderEndToEnd, MonitorWithoutFlagsWordIsResetThroughTheResetWord) {
    kx2vcam::BootMonitorConfig config;
    config.hasFlagsWord = false;
    MakeCamera(config);
    Package p = MakeImages();
    LoaderResult r = RunLoader({"-N0", "-U", "-P", "-B", StandardPackage(p)});
    ASSERT_FALSE(r.fatal) << r.text;
    ExpectProgrammed(p);
    bool resetWritten = false;
    for (const kx2vcam::AccessRecord& a : camera->AccessLog()) {
        // The reset shows up in the access log as a write to space D001 at address FFFF8000.
        resetWritten = resetWritten || (a.write && a.space == 0xD001 && a.address == 0xFFFF8000);
    }
    EXPECT_TRUE(resetWritten);
}

}  // namespace
}  // namespace kx2test

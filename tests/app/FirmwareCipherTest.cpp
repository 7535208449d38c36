// Package cipher: round trip, lengths, naming rules, refusals and a known answer.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>

#include "app/FirmwareCipher.h"
#include "platform/Settings.h"
#include "tests/platform/TempFolder.h"

using namespace kx2app;

namespace {
// A file that cannot be opened yields an empty string, since the stream fails and the iterator
// starts at its end.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class CipherTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = folder_.Path();
        // Deciphering creates its temporary file under TEMP, so it lands in the test folder.
        // TearDown removes the variable so that later tests see the normal environment.
        setenv("TEMP", dir_.c_str(), 1);
    }
    void TearDown() override { unsetenv("TEMP"); }
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    kx2test::TempFolder folder_{"kx2cipher"};
    std::string dir_;
};

// Lists the names of every entry except . and .., so a test can show that a conversion left no
// stray file.
std::set<std::string> FilesIn(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        closedir(d);
    }
    return names;
}

std::string RandomBytes(size_t n) {
    // The fixed seed makes every call with the same n return the same bytes. A later test relies
    // on this to compare a deciphered file with a fresh RandomBytes call.
    std::mt19937 rng(42);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}
}  // namespace

TEST(PackageKind, FirstExtensionInTheFileNameDecides) {
    struct Case {
        const char* path;
        PackageKind kind;
    } cases[] = {
        {"/a/fw.zim", PackageKind::Plain},
        {"/a/fw.ez2.zim", PackageKind::Plain},  // ".zim" is looked for first
        {"/a/fw.zim.ez2", PackageKind::Plain},
        {"/a/fw.ez2", PackageKind::Enciphered},
        {"/a/cam.cal", PackageKind::Calibration},
        {"/a/fw.bin", PackageKind::Unknown},
        {"/pkgs.zim/fw.ez2", PackageKind::Enciphered},  // a directory name never decides
        {"/pkgs.zim/fw.bin", PackageKind::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(PackageKindOf(c.path), c.kind) << c.path;
}

TEST_F(CipherTest, RoundTripKeepsTheBytesAndTheLength) {
    // 100003 is not a multiple of the 16-byte AES block, so equal sizes show that the cipher adds
    // no padding.
    std::string plain = RandomBytes(100003);
    std::string zim = Write("fw.zim", plain);
    bool failed = true;
    std::string ez2 = convertFirmwareFile(zim, &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(ez2, dir_ + "/fw.ez2");
    std::string cipherText = ReadAll(ez2);
    EXPECT_EQ(cipherText.size(), plain.size());
    EXPECT_NE(cipherText, plain);

    // Converting the .ez2 back deciphers it into a new file under TEMP whose name ends in gf and
    // which only the owner can read or write.
    std::string temp = convertFirmwareFile(ez2, &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(temp.rfind(dir_ + "/", 0), 0u);
    EXPECT_EQ(temp.substr(temp.size() - 2), "gf");
    EXPECT_EQ(ReadAll(temp), plain);
    struct stat st;
    ASSERT_EQ(stat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CipherTest, OnlyTheFileNameIsRenamed) {
    // The folder itself is named old.zim, so a rename that touched the whole path would change the
    // folder too.
    std::string sub = dir_ + "/old.zim";
    mkdir(sub.c_str(), 0700);
    std::string zim = sub + "/fw.zim";
    std::ofstream(zim) << "x";
    EXPECT_EQ(convertFirmwareFile(zim), sub + "/fw.ez2");
}

TEST_F(CipherTest, RefusalsAndFileErrors) {
    bool failed = false;
    // An unknown extension is refused with a returned text and the flag rather than an exception,
    // while a missing .zim throws.
    EXPECT_EQ(convertFirmwareFile(dir_ + "/fw.bin", &failed), "/nError : Invalid File Extension/n");
    EXPECT_TRUE(failed);
    EXPECT_THROW(convertFirmwareFile(dir_ + "/missing.zim"), std::exception);
    // With TEMP pointing to a folder that does not exist, the temporary file for deciphering
    // cannot be created.
    setenv("TEMP", "/nonexistent-dir", 1);
    std::string ez2 = Write("fw.ez2", "abc");
    EXPECT_EQ(convertFirmwareFile(ez2, &failed), "/nError : During file description/n");
    EXPECT_TRUE(failed);
}

TEST_F(CipherTest, MatchesOpensslWithTheDerivedKey) {
    // Key = SHA-256 of pass phrase 1, IV = first half of SHA-256 of pass phrase 2; AES-256-CFB.
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
    std::string plain = RandomBytes(5000);
    std::string zim = Write("kat.zim", plain);
    std::string ez2 = convertFirmwareFile(zim);
    std::string key = dir_ + "/key", iv = dir_ + "/iv";
    // cut keeps all 64 hex digits of the key digest but only the first 32 of the IV digest, which
    // gives the 32-byte key and the 16-byte IV that openssl enc takes in hex.
    std::string cmd =
        "K=$(printf '%s' 'qwpz;ke;;RM3148!~@&52+~!7x31hrbunk' | openssl dgst -sha256 -r | cut "
        "-c1-64);"
        "I=$(printf '%s' 'M00NR1S3SW1TH0UT2093!57&~+6214pldq' | openssl dgst -sha256 -r | cut "
        "-c1-32);"
        "openssl enc -aes-256-cfb -K $K -iv $I -in '" +
        zim + "' -out '" + dir_ + "/openssl.bin'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(ReadAll(dir_ + "/openssl.bin"), ReadAll(ez2));
}

TEST_F(CipherTest, AnExistingOutputIsReplacedOnlyByACompleteOne) {
    std::string plain = RandomBytes(70000);
    struct Case {
        const char* name;
        std::function<void(const std::string& zim)> makeInput;
        bool succeeds;
    } cases[] = {
        {"input missing", [](const std::string&) {}, false},
        {"input is a folder", [](const std::string& zim) { mkdir(zim.c_str(), 0700); }, false},
        {"input readable",
         [&](const std::string& zim) { std::ofstream(zim, std::ios::binary) << plain; }, true},
    };
    for (const Case& c : cases) {
        // Each case gets its own subfolder holding an earlier fw.ez2, so the effect of a failed or
        // completed conversion on that file is checked separately.
        std::string sub = dir_ + "/" + c.name;
        mkdir(sub.c_str(), 0700);
        std::string zim = sub + "/fw.zim", ez2 = sub + "/fw.ez2";
        std::ofstream(ez2) << "the package the user already had";
        c.makeInput(zim);
        // The listing taken before the conversion must match the one taken after it, so no partial
        // or temporary output may remain beside the package.
        std::set<std::string> before = FilesIn(sub);
        if (c.succeeds) {
            EXPECT_EQ(convertFirmwareFile(zim), ez2);
            EXPECT_EQ(ReadAll(ez2).size(), plain.size()) << c.name;
            EXPECT_NE(ReadAll(ez2), plain) << c.name;
        } else {
            EXPECT_THROW(convertFirmwareFile(zim), std::exception) << c.name;
            EXPECT_EQ(ReadAll(ez2), "the package the user already had") << c.name;
        }
        EXPECT_EQ(FilesIn(sub), before) << c.name;
    }
}

TEST_F(CipherTest, DecipheringWritesThroughTheDescriptorThatCreatedTheFile) {
    // Reopening the new file by name would let whoever swapped the name in a shared temporary
    // folder choose what gets written: the file is opened exactly once.
    std::string ez2 = convertFirmwareFile(Write("fw.zim", RandomBytes(3000)));
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Closes are watched too: the kernel merges an open that directly follows another.
    ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_OPEN | IN_CLOSE), 0);
    std::string temp = convertFirmwareFile(ez2);
    std::string name = temp.substr(temp.find_last_of('/') + 1);
    int opens = 0;
    alignas(inotify_event) char buffer[16384];
    ssize_t n;
    // The descriptor is non-blocking, so read returns -1 once the queued events are drained, and
    // the loop ends.
    while ((n = read(watch, buffer, sizeof buffer)) > 0) {
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(p);
            // Only opens of the deciphered file are counted; events for other files in the folder
            // are ignored.
            if ((event->mask & IN_OPEN) != 0 && event->len > 0 && name == event->name) ++opens;
            // Events vary in length: the fixed header is followed by len bytes of name.
            p += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_EQ(opens, 1);
    // Because of the fixed seed, RandomBytes(3000) equals the bytes that were enciphered above.
    EXPECT_EQ(ReadAll(temp), RandomBytes(3000));
}

TEST_F(CipherTest, AFailedDecipheringLeavesNoTemporaryFile) {
    std::string ez2 = dir_ + "/fw.ez2";
    // A folder where the .ez2 should be makes reading fail once the conversion has begun. A
    // separate, empty TEMP folder then shows any file the conversion left behind.
    mkdir(ez2.c_str(), 0700);
    std::string temp = dir_ + "/temp";
    mkdir(temp.c_str(), 0700);
    setenv("TEMP", temp.c_str(), 1);
    EXPECT_THROW(convertFirmwareFile(ez2), std::exception);
    EXPECT_TRUE(FilesIn(temp).empty());
}

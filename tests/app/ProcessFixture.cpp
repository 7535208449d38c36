// The process-level test bench: private folders and settings, the camera process, the updater.
#include "tests/app/ProcessFixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kx2test {

namespace {

using namespace std::chrono_literals;

// These bound how long each child process may take: the camera's start and stop, an updater run
// and a package tool run.
constexpr auto kCameraStartLimit = 10s;
constexpr auto kCameraStopLimit = 10s;
constexpr auto kUpdaterLimit = 60s;
constexpr auto kToolLimit = 20s;
// Passed to the camera as --rejoin-ms.
constexpr int kRejoinMs = 50;

// The path of a program or data file the build passes in through the environment.
std::string Given(const char* name) {
    // Empty when the variable is not set; SetUp asserts this is not the case for the programs and
    // data it needs.
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A UDP port on loopback that nothing uses now.
uint16_t FreeUdpPort() {
    // Binding to port 0 lets the kernel pick an unused port, which getsockname then reports, and 0
    // is returned when any step fails. The socket is closed before returning, so nothing holds the
    // port afterwards.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(s);
    return port;
}

// Removes one entry of the walk. With FTW_DEPTH a folder is visited after its contents, so remove
// finds it already empty.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

const char* BusName(ProcessBus bus) {
    // Every bus other than GigE and Usb falls to the default, 1394.
    switch (bus) {
        case ProcessBus::GigE:
            return "gige";
        case ProcessBus::Usb:
            return "usb";
        default:
            return "1394";
    }
}

void ProcessFixture::SetUp() {
    // A failed ASSERT here leaves SetUp, and gtest then does not run the test body.
    for (const char* name : {"KX2_UPDATER", "KX2_VCAM", "KX2_MKPKG", "KX2_SAMPLE_PACKAGE"}) {
        ASSERT_FALSE(Given(name).empty()) << name << " is not set";
    }
    std::string pattern = Given("TMPDIR");
    pattern = (pattern.empty() ? "/tmp" : pattern) + "/kx2-process-XXXXXX";
    // mkdtemp overwrites the XXXXXX in place, so the pattern is copied into a writable buffer that
    // ends in NUL.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    dir_ = buffer.data();
    // The parent devices is made before devices/drivers because mkdir creates only one level at a
    // time.
    for (const char* sub : {"temp", "devices", "devices/drivers", "images"}) {
        ASSERT_EQ(mkdir(Path(sub).c_str(), 0700), 0) << sub;
    }
    WriteFile(Path("ip.ini"), "127.0.0.1\n");
    WriteSettings();
}

void ProcessFixture::TearDown() {
    // A camera that is still running, for example after a failed test, is killed before its folder
    // is removed.
    if (camera_.Running()) camera_.Stop(SIGKILL, kCameraStopLimit);
    // FTW_PHYS stops the walk from following symbolic links out of the folder, and 16 bounds the
    // descriptors nftw keeps open.
    if (!dir_.empty()) nftw(dir_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void ProcessFixture::WriteSettings() {
    const bool gige = bus_ == ProcessBus::GigE;
    // Only a GigE run with a port the camera has reported uses that port. Every other case writes
    // a free UDP port on which nothing listens.
    std::string text =
        "LoopbackOnly=1\nIpConfigFile=" + Path("ip.ini") + "\nDeviceRoot=" + Path("devices") +
        "\nGigECameraPort=" + std::to_string(gige && gigePort_ != 0 ? gigePort_ : FreeUdpPort()) +
        "\nUpdatePollStepMs=20\nUpdateRescanAfterMs=100\n"
        "UpdateVerdictPauseMs=0\nUpdateWaitBeforeLoaderMs=0\n";
    if (!gige) text += "DisableGigEEnumeration=1\n";
    WriteFile(Path("korvex2.conf"), text);
}

std::vector<std::string> ProcessFixture::Environment() const {
    return {"KX2_CONFIG=" + Path("korvex2.conf"), "TEMP=" + Path("temp"), "TMPDIR=" + Path("temp")};
}

void ProcessFixture::StartCamera(ProcessBus bus, const std::vector<std::string>& extra,
                                 bool monitor) {
    // The port is forgotten and the settings are rewritten before the camera starts, so no port
    // from an earlier camera remains in the file.
    bus_ = bus;
    gigePort_ = 0;
    WriteSettings();
    std::vector<std::string> args{"--bus",        BusName(bus),
                                  "--serial",     std::to_string(kSerial),
                                  "--rejoin-ms",  std::to_string(kRejoinMs),
                                  "--flash-dump", Path("flash.bin")};
    if (monitor) args.push_back("--monitor");
    // Port 0 lets the GigE camera choose its own port, which is then read back from its output
    // below.
    if (bus == ProcessBus::GigE) args.insert(args.end(), {"--port", "0"});
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(camera_.Start(Given("KX2_VCAM"), args, Environment(), Path("camera.out")));
    ASSERT_TRUE(camera_.WaitForOutput("kx2-vcam: ready", kCameraStartLimit)) << camera_.Output();
    if (bus == ProcessBus::GigE) {
        std::string out = camera_.Output();
        size_t at = out.find("127.0.0.2:");
        ASSERT_NE(at, std::string::npos) << out;
        gigePort_ = uint16_t(std::atoi(out.c_str() + at + 10));
        ASSERT_NE(gigePort_, 0) << out;
        WriteSettings();
    }
}

void ProcessFixture::StopCamera() {
    // SIGTERM must end the camera with code 0, after which it has written the flash dump and the
    // .resets file beside it.
    ASSERT_EQ(camera_.Stop(SIGTERM, kCameraStopLimit), 0) << camera_.Output();
    flash_ = ReadFile(Path("flash.bin"));
    std::vector<uint8_t> resets = ReadFile(Path("flash.bin.resets"));
    // Trailing newlines are dropped so the reset words compare as a bare line such as "618".
    resets_.assign(resets.begin(), resets.end());
    while (!resets_.empty() && resets_.back() == '\n') resets_.pop_back();
}

UpdaterRun ProcessFixture::RunUpdater(const std::vector<std::string>& words,
                                      const std::vector<std::string>& environment,
                                      const std::function<void()>& meanwhile) {
    // A counter shared by every test in the program gives each run its own output file.
    static int runs = 0;
    std::string output = Path("updater-" + std::to_string(++runs) + ".out");
    ChildProcess updater;
    UpdaterRun run;
    std::vector<std::string> env = Environment();
    for (const std::string& entry : environment) {
        // The name keeps its '=', so "TEMP=" replaces TEMP but not TEMPX. An entry without '='
        // gives npos + 1, which is 0, and that empty name removes every fixture entry. The given
        // entry is appended afterwards.
        std::string name = entry.substr(0, entry.find('=') + 1);
        for (auto it = env.begin(); it != env.end();) {
            it = it->compare(0, name.size(), name) == 0 ? env.erase(it) : it + 1;
        }
        env.push_back(entry);
    }
    if (!updater.Start(Given("KX2_UPDATER"), words, env, output)) {
        ADD_FAILURE() << "the updater did not start";
        return run;
    }
    // Wait returns -1 and kills the updater when it is still running after the limit.
    run.exitCode = updater.Wait(kUpdaterLimit, meanwhile);
    run.output = updater.Output();
    EXPECT_NE(run.exitCode, -1) << "the updater did not end in time:\n" << run.output;
    return run;
}

std::string ProcessFixture::BuildPackage(const std::string& descriptionPath,
                                         const std::string& packageName,
                                         const std::string& imageName,
                                         std::vector<uint8_t>* image) {
    ChildProcess tool;
    std::string package = Path(packageName);
    EXPECT_TRUE(tool.Start(Given("KX2_MKPKG"),
                           {"--images", Path("images"), descriptionPath, package}, Environment(),
                           Path("mkpkg.out")));
    // EXPECT rather than ASSERT, because this function returns a value; the package path is still
    // returned after a failure.
    EXPECT_EQ(tool.Wait(kToolLimit), 0) << tool.Output();
    *image = ReadFile(Path("images/" + imageName));
    // The tool writes images into the folder passed with --images. A missing image reads as empty
    // and fails here.
    EXPECT_FALSE(image->empty());
    return package;
}

std::string ProcessFixture::SamplePackage(std::vector<uint8_t>* image) {
    return BuildPackage(Given("KX2_SAMPLE_PACKAGE"), "sample.zim", "app.bin", image);
}

std::vector<uint8_t> ProcessFixture::FlashAt(uint32_t address, size_t length) const {
    // The unsigned subtraction wraps for an address below kFlashBase, and the next test rejects
    // that case. For example, kAppAddress gives offset 0x20000. An empty result means the range is
    // not in the dump.
    size_t offset = address - kFlashBase;
    if (address < kFlashBase || offset + length > flash_.size()) return {};
    return std::vector<uint8_t>(flash_.begin() + long(offset),
                                flash_.begin() + long(offset + length));
}

std::vector<std::string> ProcessFixture::TemporaryFiles() const {
    std::vector<std::string> names;
    // readdir returns the names in no particular order.
    if (DIR* d = opendir(Path("temp").c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

void ProcessFixture::SetDriverVersion(const std::string& fileName, const std::string& version) {
    WriteFile(Path("devices/drivers/" + fileName + ".version"), version);
}

void ProcessFixture::WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // The stream state after the write shows whether both the open and the write succeeded. trunc
    // has already discarded any earlier contents.
    EXPECT_TRUE(bool(out)) << path;
}

std::vector<uint8_t> ProcessFixture::ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kx2test

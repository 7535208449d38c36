// kx2-vcam: starts virtual cameras on a bus from command-line options and serves them until it
// is told to stop (SIGTERM, SIGINT, SIGHUP); stopping removes its devices and, when asked,
// leaves the flash contents and the memory-channel resets received in files for inspection.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/Settings.h"
#include "vcam/DriverFace.h"
#include "vcam/GigEFace.h"
#include "vcam/Profiles.h"
#include "vcam/SerialFace.h"
#include "vcam/VirtualCamera.h"

namespace {

// Command-line settings with the defaults the usage text gives; Parse fills them and cross-checks
// them against the chosen bus.
struct Options {
    std::string bus = "1394";
    uint32_t serial = 0x00100000;
    std::string model;   // empty: the family's model name
    std::string vendor;  // empty: the family's vendor name
    std::string family = "Pressane";
    int count = 1;
    int kind = -1;         // -1: the bus's usual kind (1394: a bus of nodes; USB: one device each)
    // For the serial bus this field holds the first COM number instead.
    uint16_t port = 3956;  // GigE: the cameras' UDP port; 0: a free one
    bool gvcp = true;      // GigE: the cameras answer GVCP (0: native protocol only)
    bool monitor = false;
    int rejoinMs = 20;
    bool hasModelCode = false;
    uint32_t modelCode = 0;
    uint32_t maxRec = 9;
    uint32_t loseEvery = 0;  // GigE: every Nth answer lost; 0: none
    uint32_t lateEvery = 0;  // GigE: every Nth answer late by lateMs; 0: none
    int lateMs = 260;
    // Empty means no dump on stop.
    std::string flashDump;
};

void Usage() {
    std::fprintf(
        stderr,
        "usage: kx2-vcam [--bus 1394|usb|gige] [--serial N] [--family NAME] [--model NAME]\n"
        "                [--vendor NAME] [--count N] [--kind 0-5] [--port N] [--gvcp 0|1]\n"
        "                [--monitor] [--rejoin-ms N] [--model-code N] [--max-rec N]\n"
        "                [--flash-dump FILE] [--lose-every N] [--late-every N [--late-ms D]]\n"
        "       kx2-vcam --bus serial --port FIRST_COM [...]\n"
        "Serves N virtual cameras (serial numbers N, N+1, ...) of a camera family (default\n"
        "Pressane) under the DeviceRoot setting, or for gige on 127.0.0.2, .3, ... at the\n"
        "port (default 3956; 0 picks a free one, printed on start), until stopped by a signal.\n"
        "When every camera is served it prints \"kx2-vcam: ready\".\n"
        "--monitor gives each camera a boot monitor that the firmware loader can program;\n"
        "--rejoin-ms is how long a restarting camera stays off the bus (default 20).\n"
        "--model-code sets register 0xF0F01F24; --max-rec the ROM's max_rec (default 9).\n"
        "--lose-every N (gige): a lossy network; each camera acts on every request but the\n"
        "answer to every Nth one is lost (0: none, the default).\n"
        "--late-every N (gige): a slow network; the answer to every Nth request leaves D ms\n"
        "late, D set by --late-ms (default 260; 0 to 60000); N counts on its own (0: none).\n"
        "--flash-dump FILE: on stop, FILE receives the first camera's flash bytes (byte i is\n"
        "the flash byte at 0xFF000000 + i) and FILE.resets one line with the command-register\n"
        "offsets the memory-channel reset word was written to, in hexadecimal, in order\n"
        "(empty line: none). Further cameras write FILE.<n> and FILE.<n>.resets (n = 1, 2, "
        "...).\n"
        "--bus serial: Camera Link cameras on pseudo-terminals, linked as COM<FIRST_COM>,\n"
        "COM<FIRST_COM+1>, ... (0 to 63) in the folder of the ComPortDir setting.\n");
}

// Base 0 takes decimal, 0x hex and leading-0 octal, so 0x10 and 020 are both 16; a leading '-' is
// refused because strtoul would wrap -1 to the maximum, and trailing text, overflow or a value
// above max also fail.
bool ParseNumber(const char* text, unsigned long max, unsigned long* value) {
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v > max || text[0] == '-') return false;
    *value = v;
    return true;
}

bool Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // The only option without a value; every other option consumes the next argument, and a
        // missing value fails the parse.
        if (arg == "--monitor") {
            o->monitor = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        unsigned long n = 0;
        if (arg == "--bus") {
            o->bus = value;
            if (o->bus != "1394" && o->bus != "usb" && o->bus != "gige" && o->bus != "serial") {
                return false;
            }
        } else if (arg == "--serial") {
            if (!ParseNumber(value, 0xFFFFFFFFul, &n)) return false;
            o->serial = uint32_t(n);
        } else if (arg == "--model") {
            o->model = value;
        } else if (arg == "--vendor") {
            o->vendor = value;
        } else if (arg == "--family") {
            // Families are checked against the known profiles here, so MakeFullCamera's
            // unknown-family error is not reached from the command line.
            if (kx2vcam::FindProfile(value) == nullptr) return false;
            o->family = value;
        } else if (arg == "--count") {
            if (!ParseNumber(value, 62, &n) || n == 0) return false;
            o->count = int(n);
        } else if (arg == "--port") {
            if (!ParseNumber(value, 65535, &n)) return false;
            o->port = uint16_t(n);
        } else if (arg == "--gvcp") {
            if (!ParseNumber(value, 1, &n)) return false;
            o->gvcp = n != 0;
        } else if (arg == "--kind") {
            if (!ParseNumber(value, 5, &n)) return false;
            o->kind = int(n);
        } else if (arg == "--rejoin-ms") {
            if (!ParseNumber(value, 60000, &n)) return false;
            o->rejoinMs = int(n);
        } else if (arg == "--model-code") {
            if (!ParseNumber(value, 0xFFFFFFFFul, &n)) return false;
            o->hasModelCode = true;
            o->modelCode = uint32_t(n);
        } else if (arg == "--max-rec") {
            if (!ParseNumber(value, 15, &n)) return false;
            o->maxRec = uint32_t(n);
        } else if (arg == "--lose-every") {
            if (!ParseNumber(value, 0xFFFFFFFFul, &n)) return false;
            o->loseEvery = uint32_t(n);
        } else if (arg == "--late-every") {
            if (!ParseNumber(value, 0xFFFFFFFFul, &n)) return false;
            o->lateEvery = uint32_t(n);
        } else if (arg == "--late-ms") {
            if (!ParseNumber(value, 60000, &n)) return false;
            o->lateMs = int(n);
        } else if (arg == "--flash-dump") {
            o->flashDump = value;
            if (o->flashDump.empty()) return false;
        } else {
            return false;
        }
    }
    // Serial takes no kind, and its COM numbers must stay within 0 to 63, so first COM 60 with 5
    // cameras gives 65 and is refused.
    if (o->bus == "serial") return o->kind < 0 && o->port + o->count <= 64;
    // Port 0, a free port, is taken only for GigE; the driver buses keep a nonzero port they never
    // use.
    if (o->port == 0 && o->bus != "gige") return false;
    // Loss and delay injection exist only on the GigE face.
    if ((o->loseEvery != 0 || o->lateEvery != 0) && o->bus != "gige") return false;
    if (o->bus == "gige") return o->kind < 0;
    // Default kind is 4 for USB and 3 for 1394; kinds 4 and 5 are accepted only on USB, and the
    // rest only on 1394.
    if (o->kind < 0) o->kind = o->bus == "usb" ? 4 : 3;
    const bool usbKind = o->kind == 4 || o->kind == 5;
    return usbKind == (o->bus == "usb");
}

// The flash and the reset words of one camera, as the usage text describes them.
bool WriteDump(kx2vcam::FullCamera& camera, const std::string& path) {
    std::vector<uint8_t> flash;
    // A camera without a boot monitor still gets a flash file, left empty.
    if (camera.monitor) {
        kx2vcam::Flash& chip = camera.monitor->GetFlash();
        flash = chip.Contents(chip.Base(), chip.Size());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(flash.data()), std::streamsize(flash.size()));
    std::ofstream resets(path + ".resets", std::ios::trunc);
    const char* separator = "";
    // Offsets are written in hex and space-separated, so 0x10 and 0x20 read "10 20"; with none the
    // file holds only the newline.
    for (uint32_t offset : camera.blocks->ResetWordsReceived()) {
        char word[16];
        std::snprintf(word, sizeof word, "%s%X", separator, unsigned(offset));
        resets << word;
        separator = " ";
    }
    resets << "\n";
    // Closing flushes both files first, so a failed write shows in the stream state that is
    // returned.
    out.close();
    resets.close();
    return bool(out) && bool(resets);
}

// The firmware version the camera reports, as its users read it.
void PrintFirmwareVersion(kx2vcam::FullCamera& camera, uint32_t serialNumber) {
    const uint32_t v = camera.model->PeekQuadlet(
        kx2vcam::CameraModel::kRegisterSpace,
        kx2vcam::kCommandRegisterBase + kx2vcam::kFirmwareVersionRegister);
    // The quadlet splits into 8, 8, 4 and 12 bits, so 0x0102300A prints as 1.2.3.10.
    std::printf("kx2-vcam: camera %u reports firmware %u.%u.%u.%u\n", unsigned(serialNumber),
                v >> 24, (v >> 16) & 0xFF, (v >> 12) & 0xF, v & 0xFFF);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, &options)) {
        Usage();
        // Exit status 2 means bad usage; setup failures below exit with 1.
        return 2;
    }
    // Block the stop signals before any thread starts, so only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::vector<std::unique_ptr<kx2vcam::FullCamera>> cameras;
    for (int i = 0; i < options.count; ++i) {
        kx2vcam::FullCameraOptions camera;
        // Serial numbers run consecutively from --serial, wrapping in 32 bits.
        camera.serialNumber = options.serial + uint32_t(i);
        camera.family = options.family;
        camera.modelName = options.model;
        camera.vendorName = options.vendor;
        camera.gige = options.bus == "gige";
        camera.monitor = options.monitor;
        camera.rejoinAfterMs = options.rejoinMs;
        camera.hasModelCode = options.hasModelCode;
        camera.modelCode = options.modelCode;
        camera.maxRec = options.maxRec;
        std::string error;
        cameras.push_back(kx2vcam::MakeFullCamera(camera, &error));
        // The first camera that fails stops the program before any face is started.
        if (!cameras.back()) {
            std::fprintf(stderr, "kx2-vcam: %s\n", error.c_str());
            return 1;
        }
    }
    // GigE: one face per camera on its own loopback address, all on the first one's port.
    std::vector<std::unique_ptr<kx2vcam::GigEFace>> gigeFaces;
    uint16_t port = options.port;
    // With --port 0 the first face picks a free port and Port() hands it on, so every later camera
    // binds that same port on its own address.
    for (size_t i = 0; options.bus == "gige" && i < cameras.size(); ++i) {
        kx2vcam::CameraModel& model = *cameras[i]->model;
        kx2vcam::GigEFace::Options gige;
        gige.address = "127.0.0." + std::to_string(2 + i);
        gige.port = port;
        gige.gvcp = options.gvcp;
        kx2vcam::NetworkIdentity identity;
        // Each identity differs only in its last IP and MAC bytes; the IP byte matches the
        // loopback address 127.0.0.(2+i).
        identity.ip[3] = uint8_t(2 + i);
        identity.mac[5] = uint8_t(1 + i);
        // GVCP cameras get the bootstrap registers and native-only ones the native network
        // registers, both before the face starts serving.
        if (gige.gvcp) {
            kx2vcam::ApplyBootstrapRegisters(model, identity);
        } else {
            kx2vcam::ApplyNativeNetworkRegisters(model, identity);
        }
        auto face = std::make_unique<kx2vcam::GigEFace>(model, gige);
        std::string error;
        if (!face->Start(&error)) {
            std::fprintf(stderr, "kx2-vcam: %s\n", error.c_str());
            return 1;
        }
        port = face->Port();
        face->LoseEveryNthAnswer(options.loseEvery);
        face->DelayEveryNthAnswer(options.lateEvery, options.lateMs);
        std::printf("kx2-vcam: serving gige %s:%u\n", gige.address.c_str(), unsigned(port));
        gigeFaces.push_back(std::move(face));
    }
    std::vector<std::unique_ptr<kx2vcam::DriverFace>> faces;
    kx2vcam::DriverFaceOptions faceOptions;
    faceOptions.kind = options.kind;
    // Kinds 3 and 5 put every camera on one shared face; the other kinds get one face per camera.
    const bool busKind = options.kind == 3 || options.kind == 5;
    const bool driverBus = options.bus == "1394" || options.bus == "usb";
    for (size_t i = 0; driverBus && i < (busKind ? 1 : cameras.size()); ++i) {
        std::vector<std::shared_ptr<kx2vcam::CameraModel>> served;
        // Covers all cameras for the shared face, or just camera i otherwise.
        for (size_t c = busKind ? 0 : i; c < (busKind ? cameras.size() : i + 1); ++c) {
            served.push_back(cameras[c]->model);
        }
        std::string error;
        auto face = kx2vcam::DriverFace::Create(served, faceOptions, &error);
        if (!face) {
            std::fprintf(stderr, "kx2-vcam: %s\n", error.c_str());
            return 1;
        }
        std::printf("kx2-vcam: serving %s\n", face->Path().c_str());
        faces.push_back(std::move(face));
    }
    // Serial: one camera per pseudo-terminal, linked as a COM port under ComPortDir.
    std::vector<std::unique_ptr<kx2vcam::SerialFace>> serialFaces;
    const std::string comDir = kx2platform::Settings::Instance().ComPortDir();
    // Checked before any serial face starts, so a missing setting creates no pseudo-terminal.
    if (options.bus == "serial" && comDir.empty()) {
        std::fprintf(stderr, "kx2-vcam: no ComPortDir setting\n");
        return 1;
    }
    for (size_t i = 0; options.bus == "serial" && i < cameras.size(); ++i) {
        auto face = std::make_unique<kx2vcam::SerialFace>(*cameras[i]->model,
                                                          kx2vcam::SerialFace::Options());
        // COM numbers start at --port, so first COM 3 with two cameras links COM3 and COM4.
        const std::string com = comDir + "/COM" + std::to_string(options.port + i);
        std::string error;
        if (!face->Start(&error) || !face->LinkAs(com, &error)) {
            std::fprintf(stderr, "kx2-vcam: %s\n", error.c_str());
            return 1;
        }
        std::printf("kx2-vcam: serving serial %s\n", com.c_str());
        serialFaces.push_back(std::move(face));
    }
    // Versions are printed here at start and again after stop, so a firmware update made while
    // serving shows as a changed version.
    for (size_t i = 0; i < cameras.size(); ++i) {
        PrintFirmwareVersion(*cameras[i], options.serial + uint32_t(i));
    }
    std::printf("kx2-vcam: ready\n");
    std::fflush(stdout);

    int signal = 0;
    // Returns on the first stop signal, which stays blocked in every thread and so reaches only
    // this wait.
    sigwait(&stopSignals, &signal);
    // Every face is removed before the cameras are read for the final report and the dumps.
    faces.clear();  // removes the device sockets
    gigeFaces.clear();
    serialFaces.clear();  // removes the COM links
    for (size_t i = 0; i < cameras.size(); ++i) {
        // A restart still under way reports its version, and writes its flash, first.
        if (cameras[i]->monitor) cameras[i]->monitor->JoinBackground();
        PrintFirmwareVersion(*cameras[i], options.serial + uint32_t(i));
    }
    std::fflush(stdout);
    int result = 0;
    // Each camera's dump is attempted even after one fails, and any failure makes the exit status
    // 1.
    for (size_t i = 0; !options.flashDump.empty() && i < cameras.size(); ++i) {
        // Camera 0 writes FILE, camera 1 writes FILE.1, and so on.
        std::string path = options.flashDump + (i == 0 ? "" : "." + std::to_string(i));
        if (!WriteDump(*cameras[i], path)) {
            std::fprintf(stderr, "kx2-vcam: cannot write %s\n", path.c_str());
            result = 1;
        }
    }
    return result;
}

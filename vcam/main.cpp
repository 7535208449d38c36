// kx2-vcam: starts virtual cameras on a bus from command-line options and serves them until it
// is told to stop (SIGTERM, SIGINT, SIGHUP); stopping removes its devices.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vcam/DriverFace.h"
#include "vcam/GigEFace.h"
#include "vcam/Profiles.h"
#include "vcam/VirtualCamera.h"

namespace {

struct Options {
    std::string bus = "1394";
    uint32_t serial = 0x00100000;
    std::string model = "Virtual Camera";
    std::string vendor = kx2shared::kMakerName;
    int count = 1;
    int kind = -1;         // -1: the bus's usual kind (1394: a bus of nodes; USB: one device each)
    uint16_t port = 3956;  // GigE: the cameras' UDP port
    bool gvcp = true;      // GigE: the cameras answer GVCP (0: native protocol only)
};

void Usage() {
    std::fprintf(
        stderr,
        "usage: kx2-vcam [--bus 1394|usb|gige] [--serial N] [--model NAME] [--vendor NAME]\n"
        "                [--count N] [--kind 0-5] [--port N] [--gvcp 0|1]\n"
        "Serves N virtual cameras (serial numbers N, N+1, ...) under the DeviceRoot\n"
        "setting, or for gige on 127.0.0.2, .3, ... at the port (default 3956), until\n"
        "stopped by a signal.\n");
}

bool ParseNumber(const char* text, unsigned long max, unsigned long* value) {
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v > max) return false;
    *value = v;
    return true;
}

bool Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        unsigned long n = 0;
        if (arg == "--bus") {
            o->bus = value;
            if (o->bus != "1394" && o->bus != "usb" && o->bus != "gige") return false;
        } else if (arg == "--serial") {
            if (!ParseNumber(value, 0xFFFFFFFFul, &n)) return false;
            o->serial = uint32_t(n);
        } else if (arg == "--model") {
            o->model = value;
        } else if (arg == "--vendor") {
            o->vendor = value;
        } else if (arg == "--count") {
            if (!ParseNumber(value, 62, &n) || n == 0) return false;
            o->count = int(n);
        } else if (arg == "--port") {
            if (!ParseNumber(value, 65535, &n) || n == 0) return false;
            o->port = uint16_t(n);
        } else if (arg == "--gvcp") {
            if (!ParseNumber(value, 1, &n)) return false;
            o->gvcp = n != 0;
        } else if (arg == "--kind") {
            if (!ParseNumber(value, 5, &n)) return false;
            o->kind = int(n);
        } else {
            return false;
        }
    }
    if (o->bus == "gige") return o->kind < 0;
    if (o->kind < 0) o->kind = o->bus == "usb" ? 4 : 3;
    const bool usbKind = o->kind == 4 || o->kind == 5;
    return usbKind == (o->bus == "usb");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, &options)) {
        Usage();
        return 2;
    }
    // Block the stop signals before any thread starts, so only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::vector<std::shared_ptr<kx2vcam::CameraModel>> cameras;
    for (int i = 0; i < options.count; ++i) {
        cameras.push_back(kx2vcam::MakeVirtualCamera(options.serial + uint32_t(i), options.model,
                                                     options.vendor));
    }
    // GigE: one face per camera on its own loopback address.
    std::vector<std::unique_ptr<kx2vcam::GigEFace>> gigeFaces;
    for (size_t i = 0; options.bus == "gige" && i < cameras.size(); ++i) {
        kx2vcam::GigEFace::Options gige;
        gige.address = "127.0.0." + std::to_string(2 + i);
        gige.port = options.port;
        gige.gvcp = options.gvcp;
        kx2vcam::NetworkIdentity identity;
        identity.ip[3] = uint8_t(2 + i);
        identity.mac[5] = uint8_t(1 + i);
        if (gige.gvcp) {
            kx2vcam::ApplyBootstrapRegisters(*cameras[i], identity);
        } else {
            kx2vcam::ApplyNativeNetworkRegisters(*cameras[i], identity);
        }
        auto face = std::make_unique<kx2vcam::GigEFace>(*cameras[i], gige);
        std::string error;
        if (!face->Start(&error)) {
            std::fprintf(stderr, "kx2-vcam: %s\n", error.c_str());
            return 1;
        }
        std::printf("kx2-vcam: serving gige %s:%u\n", gige.address.c_str(), unsigned(face->Port()));
        gigeFaces.push_back(std::move(face));
    }
    std::vector<std::unique_ptr<kx2vcam::DriverFace>> faces;
    kx2vcam::DriverFaceOptions faceOptions;
    faceOptions.kind = options.kind;
    const bool busKind = options.kind == 3 || options.kind == 5;
    for (size_t i = 0; options.bus != "gige" && i < (busKind ? 1 : cameras.size()); ++i) {
        std::vector<std::shared_ptr<kx2vcam::CameraModel>> served =
            busKind ? cameras : std::vector<std::shared_ptr<kx2vcam::CameraModel>>{cameras[i]};
        std::string error;
        auto face = kx2vcam::DriverFace::Create(served, faceOptions, &error);
        if (!face) {
            std::fprintf(stderr, "kx2-vcam: %s\n", error.c_str());
            return 1;
        }
        std::printf("kx2-vcam: serving %s\n", face->Path().c_str());
        faces.push_back(std::move(face));
    }
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    faces.clear();  // removes the device sockets
    gigeFaces.clear();
    return 0;
}

// Test bench for the GigE layer: virtual GigE cameras on 127.0.0.2, .3, ... at a free port, a
// settings file that limits discovery to loopback and names that port, and a minimal
// configuration ROM for cameras that need one.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/Settings.h"
#include "tests/platform/TempFolder.h"
#include "vcam/CameraModel.h"
#include "vcam/GigEFace.h"

namespace gigetest {

constexpr uint16_t kRegisterSpace = 0xFFFF;

struct RomLayout {
    uint32_t serial = 0x00C0FFEE;
    std::string vendor = "Norvalis";
    std::string model = "KX Test Camera";
    uint32_t unitEntryIndex = 1;  // which of the five root entries points at the unit directory
    bool emptyModelLeaf = false;
};

inline void PokeText(kx2vcam::CameraModel& camera, uint32_t leaf, const std::string& text,
                     uint32_t quadlets) {
    camera.PokeQuadlet(kRegisterSpace, leaf, (quadlets + 2) << 16);
    camera.PokeQuadlet(kRegisterSpace, leaf + 4, 0);
    camera.PokeQuadlet(kRegisterSpace, leaf + 8, 0);
    std::vector<uint8_t> bytes(4 * quadlets, 0);
    std::copy(text.begin(), text.end(), bytes.begin());
    camera.Poke(kRegisterSpace, leaf + 12, bytes.data(), uint32_t(bytes.size()));
}

// Bus information block, root directory, unit and unit-dependent directories, two name leaves.
inline void PokeMinimalRom(kx2vcam::CameraModel& camera, const RomLayout& layout = {}) {
    constexpr uint32_t kRoot = 0xF0000414, kUnit = 0xF0000440, kDependent = 0xF0000460;
    constexpr uint32_t kVendorLeaf = 0xF0000480, kModelLeaf = 0xF00004C0;
    camera.PokeQuadlet(kRegisterSpace, 0xF0000400, 0x0404A5A5);
    camera.PokeQuadlet(kRegisterSpace, 0xF0000404, 0x31333934);
    camera.PokeQuadlet(kRegisterSpace, 0xF000040C, 0x0A4B5800);
    camera.PokeQuadlet(kRegisterSpace, 0xF0000410, layout.serial);
    camera.PokeQuadlet(kRegisterSpace, kRoot, 5u << 16);
    for (uint32_t i = 1; i <= 5; ++i) {
        uint32_t entry = kRoot + 4 * i;
        uint32_t value =
            i == layout.unitEntryIndex ? 0xD1000000 | (kUnit - entry) / 4 : 0x0C000000 | i;
        camera.PokeQuadlet(kRegisterSpace, entry, value);
    }
    camera.PokeQuadlet(kRegisterSpace, kUnit, 3u << 16);
    camera.PokeQuadlet(kRegisterSpace, kUnit + 4, 0x12000001);
    camera.PokeQuadlet(kRegisterSpace, kUnit + 8, 0xD4000000 | (kDependent - (kUnit + 8)) / 4);
    camera.PokeQuadlet(kRegisterSpace, kDependent, 3u << 16);
    camera.PokeQuadlet(kRegisterSpace, kDependent + 4, 0x40000000 | 0xF00000 / 4);
    camera.PokeQuadlet(kRegisterSpace, kDependent + 8,
                       0x81000000 | (kVendorLeaf - (kDependent + 8)) / 4);
    camera.PokeQuadlet(kRegisterSpace, kDependent + 12,
                       0x82000000 | (kModelLeaf - (kDependent + 12)) / 4);
    PokeText(camera, kVendorLeaf, layout.vendor, uint32_t(layout.vendor.size() + 3) / 4);
    if (layout.emptyModelLeaf) {
        camera.PokeQuadlet(kRegisterSpace, kModelLeaf, 2u << 16);
    } else {
        PokeText(camera, kModelLeaf, layout.model, uint32_t(layout.model.size() + 3) / 4);
    }
}

struct VirtualCamera {
    std::unique_ptr<kx2vcam::CameraModel> model;
    std::unique_ptr<kx2vcam::GigEFace> face;
};

// Cameras on 127.0.0.2 upward sharing one free port, and the settings that point the library
// at them. Restores the previous settings file when it goes.
class VirtualNetwork {
  public:
    VirtualNetwork() : dir_("kx2-gige-") {
        const char* previous = std::getenv("KX2_CONFIG");
        previous_ = previous != nullptr ? previous : "";
    }
    ~VirtualNetwork() {
        cameras_.clear();
        ::setenv("KX2_CONFIG", previous_.c_str(), 1);
        ReloadSettings();
    }

    // Adds a camera at 127.0.0.<2 + index> with a minimal ROM; gvcp = false for a native-only one.
    kx2vcam::CameraModel& AddCamera(bool gvcp, const RomLayout& rom = {}) {
        VirtualCamera camera;
        camera.model = std::make_unique<kx2vcam::CameraModel>();
        PokeMinimalRom(*camera.model, rom);
        kx2vcam::GigEFace::Options options;
        options.address = "127.0.0." + std::to_string(2 + cameras_.size());
        options.port = port_;
        options.gvcp = gvcp;
        camera.face = std::make_unique<kx2vcam::GigEFace>(*camera.model, options);
        std::string error;
        EXPECT_TRUE(camera.face->Start(&error)) << error;
        port_ = camera.face->Port();
        cameras_.push_back(std::move(camera));
        return *cameras_.back().model;
    }
    kx2vcam::CameraModel& Model(size_t i) { return *cameras_.at(i).model; }
    kx2vcam::GigEFace& Face(size_t i) { return *cameras_.at(i).face; }
    uint16_t Port() const { return port_; }
    // Answers held up on every camera so far (see GigEFace::AnswersHeldUp).
    uint64_t AnswersHeldUp() const {
        uint64_t sum = 0;
        for (const VirtualCamera& camera : cameras_) sum += camera.face->AnswersHeldUp();
        return sum;
    }

    // Writes the settings (loopback only, the IP file naming `ipWord`, the cameras' port and any
    // extra lines) and makes them the ones in force.
    void Configure(const std::string& extra = "", const std::string& ipWord = "127.0.0.1") {
        std::ofstream(dir_.Path("ip.ini")) << ipWord << "\n";
        std::ofstream(dir_.Path("kx2.conf"))
            << "LoopbackOnly=1\nIpConfigFile=" << dir_.Path("ip.ini")
            << "\nGigECameraPort=" << port_ << "\n"
            << extra;
        ::setenv("KX2_CONFIG", dir_.Path("kx2.conf").c_str(), 1);
        ReloadSettings();
    }

  private:
    static void ReloadSettings() { kx2platform::Settings::Instance().Reload(); }

    kx2test::TempFolder dir_;  // goes last, with what the settings named in it
    std::string previous_;
    uint16_t port_ = 0;
    std::vector<VirtualCamera> cameras_;
};

}  // namespace gigetest

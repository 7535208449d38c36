// Test fixture for the camera-information block: one virtual camera with a configuration ROM
// and a family profile, reached through the in-process adapter on a chosen bus.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "library/blocks/Info.h"
#include "tests/blocks/InfoTestRom.h"
#include "tests/blocks/VcamInterface.h"
#include "vcam/CameraModel.h"
#include "vcam/Profiles.h"

namespace Korvex2 {
namespace test {

constexpr uint32_t kCommandBase = 0xF0F00000;
constexpr uint32_t kCsrBase = 0xF0000000;
constexpr uint16_t kSpace = kx2vcam::CameraModel::kRegisterSpace;

// The descriptions of an error and of each cause below it, outermost first.
inline std::vector<std::string> Chain(const Error& error) {
    std::vector<std::string> texts;
    for (Error e = error; e.GetType() != ErrorType::Uninitialized; e = e.GetCause()) {
        texts.push_back(e.GetDescription());
    }
    return texts;
}

class InfoFixture : public ::testing::Test {
  protected:
    void Build(const std::string& family, Bus bus, const RomOptions& rom = RomOptions()) {
        const kx2vcam::CameraProfile* profile = kx2vcam::FindProfile(family);
        ASSERT_NE(profile, nullptr) << family;
        kx2vcam::ApplyProfile(camera, *profile);
        PokeRom(camera, rom);
        Attach(bus);
    }
    void Attach(Bus bus) {
        interface = MakeVcamInterface(camera, bus);
        info.AttachInterface(interface, kCommandBase, kCsrBase);
    }
    void Command(uint32_t offset, uint32_t value) {
        camera.PokeQuadlet(kSpace, kCommandBase + offset, value);
    }
    void FailCommand(uint32_t offset) { camera.FailAddress(kSpace, kCommandBase + offset); }
    // Command-register offsets read since the last ClearAccessLog, in order.
    std::vector<uint32_t> CommandReads() {
        std::vector<uint32_t> offsets;
        for (const auto& record : camera.AccessLog()) {
            if (!record.write && record.address >= kCommandBase) {
                offsets.push_back(record.address - kCommandBase);
            }
        }
        return offsets;
    }

    kx2vcam::CameraModel camera;
    std::shared_ptr<VcamInterface> interface;
    Info info;
};

}  // namespace test
}  // namespace Korvex2

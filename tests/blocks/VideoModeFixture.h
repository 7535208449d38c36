// Fixture of the video-mode block tests: a virtual camera with its video-mode registers, one
// block attached through ModelInterface, and the access log read as register offsets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library/foundation/Error.h"
#include "tests/blocks/ModelInterface.h"
#include "vcam/CameraModel.h"
#include "vcam/VideoModeRegisters.h"

namespace kx2test {

// One error record and its causes, outermost first, as (type, description).
inline std::vector<std::pair<Korvex2::ErrorType, std::string>> Chain(const Korvex2::Error& error) {
    std::vector<std::pair<Korvex2::ErrorType, std::string>> chain;
    for (Korvex2::Error e = error; e.GetType() != Korvex2::ErrorType::Uninitialized;
         e = e.GetCause()) {
        chain.emplace_back(e.GetType(), e.GetDescription());
        if (chain.size() > 16) break;
    }
    return chain;
}

template <typename Block>
class VideoModeTest : public ::testing::Test {
  protected:
    explicit VideoModeTest(kx2vcam::VideoModeConfig config = {})
        : video(model, std::move(config)) {}

    kx2vcam::CameraModel model;
    kx2vcam::VideoModeRegisters video;
    Block block;
    std::shared_ptr<ModelInterface> hw = Attach(block, model);

    // Addresses the host wrote (or read), oldest first, since the last ClearLog.
    std::vector<uint32_t> Accesses(bool write) {
        std::vector<uint32_t> addresses;
        for (const auto& record : model.AccessLog()) {
            if (record.write == write) addresses.push_back(record.address);
        }
        return addresses;
    }
    size_t Count(bool write, uint32_t address) {
        size_t n = 0;
        for (uint32_t a : Accesses(write)) n += a == address ? 1 : 0;
        return n;
    }
    uint32_t Cmd(uint32_t offset) const { return video.Address(offset); }
    uint32_t Csr(uint32_t mode, uint32_t offset) const { return video.ModeAddress(mode, offset); }
    void ClearLog() { model.ClearAccessLog(); }
};

}  // namespace kx2test

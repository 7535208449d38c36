// Shared fixture of the register-block tests: a virtual camera with its feature registers, one
// block attached to it through ModelInterface, and helpers to look at the access log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "library/foundation/Error.h"
#include "tests/blocks/ModelInterface.h"
#include "vcam/BlockRegisters.h"
#include "vcam/CameraModel.h"

namespace kx2test {

inline void ExpectError(const Korvex2::Error& error, Korvex2::ErrorType type,
                        const std::string& text) {
    EXPECT_EQ(error.GetType(), type) << error.GetDescription();
    EXPECT_EQ(std::string(error.GetDescription()), text);
}

template <typename Block>
class BlockTest : public ::testing::Test {
  protected:
    kx2vcam::CameraModel model;
    kx2vcam::BlockRegisters regs{model};
    Block block;
    std::shared_ptr<ModelInterface> hw = Attach(block, model);

    // Host accesses of one kind to a command register since the last ClearLog.
    size_t Count(bool write, uint32_t offset) {
        size_t n = 0;
        for (const auto& record : model.AccessLog()) {
            if (record.write == write && record.address == regs.Address(offset)) ++n;
        }
        return n;
    }
    size_t Reads(uint32_t offset) { return Count(false, offset); }
    size_t Writes(uint32_t offset) { return Count(true, offset); }
    size_t AllWrites() {
        size_t n = 0;
        for (const auto& record : model.AccessLog()) n += record.write ? 1 : 0;
        return n;
    }
    size_t AllAccesses() { return model.AccessLog().size(); }
    void ClearLog() { model.ClearAccessLog(); }
};

}  // namespace kx2test

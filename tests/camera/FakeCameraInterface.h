// A hardware interface for camera-object tests that reaches an in-process virtual camera model
// directly: quadlets and blocks go to the model, the configuration query answers the model's
// serial number and a chosen command-register offset, and GVCP writes are recorded.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "library/foundation/GvcpRegisterAccess.h"
#include "library/foundation/HardwareInterface.h"
#include "vcam/CameraModel.h"

namespace Korvex2 {

// The interface keeps a reference to the model, so the model must outlive it.
class FakeCameraInterface : public HardwareInterface, public GvcpRegisterAccess {
  public:
    // Status returns this for every model access result other than Ok and Dropped, so a test can
    // tell a refused access from one that got no answer.
    static constexpr HALResult kRefusedStatus = 0x1F;

    // commandOffset is only echoed back by GetConfigInfo as the command-register offset; the bus
    // type is only echoed by GetInterfaceType.
    FakeCameraInterface(kx2vcam::CameraModel& model, InterfaceType type,
                        uint32_t commandOffset = 0x00F00000)
        : model_(model), type_(type), commandOffset_(commandOffset) {}

    HALResult FreeHandle() override { return HalStatus::kNotImplemented; }
    HALResult GetConfigInfo(uint32_t* commandRegisterOffset, uint32_t* vendorId,
                            uint32_t* uniqueIdLow, char* vendorName, char* modelName,
                            uint32_t* vendorNameLength, uint32_t* modelNameLength) override {
        // A failure status set through SetConfigStatus is returned before any output is written,
        // so on that path every caller buffer and length stays as it was.
        if (configStatus_ != HalStatus::kOk) return configStatus_;
        *commandRegisterOffset = commandOffset_;
        *vendorId = 0;
        *uniqueIdLow = model_.SerialNumber();
        // The length arguments are only read: each name is cut to length - 1 characters plus a
        // terminator, and the lengths are not updated to what was copied.
        CopyName(model_.VendorName(), vendorName, *vendorNameLength);
        CopyName(model_.ModelName(), modelName, *modelNameLength);
        return HalStatus::kOk;
    }
    HALResult GetTopologyMap(uint32_t*, uint32_t*, uint32_t*, uint32_t*) override {
        return HalStatus::kNotSupported;
    }
    HALResult GetNodeInfo(uint32_t*, uint32_t*, uint32_t*) override {
        return HalStatus::kNotSupported;
    }
    HALResult WriteQuadlet(uint32_t addressLow, uint16_t addressHigh, uint32_t value,
                           bool) override {
        // The model takes the high address part first, the reverse of this interface's order; the
        // broadcast flag is ignored.
        return Status(model_.WriteQuadlet(addressHigh, addressLow, value));
    }
    HALResult ReadQuadlet(uint32_t addressLow, uint16_t addressHigh, uint32_t* value) override {
        return Status(model_.ReadQuadlet(addressHigh, addressLow, value));
    }
    HALResult WriteBlock(uint32_t addressLow, uint16_t addressHigh, const uint32_t* data,
                         uint32_t quadlets) override {
        // Quadlets are laid out most significant byte first: 0x01020304 becomes bytes 01 02 03 04
        // at addressLow to addressLow + 3, and the whole block goes to the model in one byte
        // write.
        std::vector<uint8_t> bytes(quadlets * 4);
        for (uint32_t i = 0; i < quadlets; ++i) {
            for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = uint8_t(data[i] >> (24 - 8 * b));
        }
        return Status(model_.Write(addressHigh, addressLow, bytes.data(), quadlets * 4));
    }
    HALResult ReadBlock(uint32_t addressLow, uint16_t addressHigh, uint32_t* data,
                        uint32_t quadlets) override {
        std::vector<uint8_t> bytes(quadlets * 4);
        // On a failed read the function returns before touching data; on success each quadlet is
        // rebuilt most significant byte first, the inverse of WriteBlock, so a block written and
        // read back at the same address compares equal.
        HALResult status = Status(model_.Read(addressHigh, addressLow, bytes.data(), quadlets * 4));
        if (status != HalStatus::kOk) return status;
        for (uint32_t i = 0; i < quadlets; ++i) {
            data[i] = uint32_t(bytes[i * 4]) << 24 | uint32_t(bytes[i * 4 + 1]) << 16 |
                      uint32_t(bytes[i * 4 + 2]) << 8 | bytes[i * 4 + 3];
        }
        return HalStatus::kOk;
    }
    HALResult IsoInit(IsoStreamParams*, IsoStopFunction, std::weak_ptr<Iso>) override {
        return HalStatus::kNotSupported;
    }
    HALResult IsoCleanup(IsoStreamParams) override { return HalStatus::kNotSupported; }
    HALResult IsoStart(HALBufferArray*, BufferArrivedFunction, void*) override {
        return HalStatus::kNotSupported;
    }
    HALResult IsoStop() override { return HalStatus::kNotSupported; }
    HALResult RequeueBuffer(HALBufferEntry*) override { return HalStatus::kNotSupported; }
    HALResult ReadPhyRegister(uint32_t, uint32_t, uint32_t, uint32_t*) override {
        return HalStatus::kNotImplemented;
    }
    HALResult WritePhyRegister(uint32_t, uint32_t, uint32_t, uint32_t) override {
        return HalStatus::kNotImplemented;
    }
    HALResult SetBandwidthAllocation(bool) override { return HalStatus::kNotSupported; }
    HALResult GetBandwidthAllocation(bool*) override { return HalStatus::kNotSupported; }
    // Always reports S400, and SetSpeed accepts any speed without storing it.
    HALResult GetFastestSpeed(HALSpeed* speed) override {
        *speed = HALSpeed::S400;
        return HalStatus::kOk;
    }
    HALResult SetSpeed(HALSpeed) override { return HalStatus::kOk; }
    InterfaceType GetInterfaceType() override { return type_; }
    bool RequiresBufferSplit() override { return false; }
    HALResult FireBusReset() override { return HalStatus::kNotImplemented; }
    HALResult GetPhyInfo(PhyInfo*) override { return HalStatus::kNotSupported; }

    // Every write is recorded in call order, even when the configured status is a failure; the
    // answer is whatever SetGvcpStatus last set, kOk by default.
    HALResult WriteGVCPRegister(uint32_t address, uint32_t value) override {
        std::lock_guard<std::mutex> lock(gvcpMutex_);
        gvcpWrites_.emplace_back(address, value);
        return gvcpStatus_;
    }
    HALResult ReadGVCPRegister(uint32_t, uint32_t*) override { return HalStatus::kNotSupported; }
    HALResult ReadGVCPRegisterBlock(uint32_t, uint32_t*, uint32_t) override {
        return HalStatus::kNotSupported;
    }

    // Returns a copy taken under the mutex, so a test can inspect it while other threads go on
    // writing.
    std::vector<std::pair<uint32_t, uint32_t>> GvcpWrites() {
        std::lock_guard<std::mutex> lock(gvcpMutex_);
        return gvcpWrites_;
    }
    void SetGvcpStatus(HALResult status) {
        std::lock_guard<std::mutex> lock(gvcpMutex_);
        gvcpStatus_ = status;
    }
    // configStatus_ is atomic, so this needs no lock even while another thread queries the
    // configuration.
    void SetConfigStatus(HALResult status) { configStatus_ = status; }

  protected:
    // Nothing is released here: the interface holds no record.
    HALResult FreeRecordLocked() override { return HalStatus::kOk; }

  private:
    // A length of 0 writes nothing, not even a terminator; a 7-character name with length 4 copies
    // 3 characters and puts the terminator at index 3.
    static void CopyName(const std::string& name, char* out, uint32_t length) {
        if (length == 0) return;
        const size_t n = std::min<size_t>(name.size(), length - 1);
        std::memcpy(out, name.data(), n);
        out[n] = '\0';
    }
    // Ok maps to kOk and Dropped to kTimeout; any other access result becomes kRefusedStatus.
    static HALResult Status(kx2vcam::Access access) {
        switch (access) {
            case kx2vcam::Access::Ok:
                return HalStatus::kOk;
            case kx2vcam::Access::Dropped:
                return HalStatus::kTimeout;
            default:
                return kRefusedStatus;
        }
    }

    kx2vcam::CameraModel& model_;
    InterfaceType type_;
    uint32_t commandOffset_;
    std::atomic<HALResult> configStatus_{HalStatus::kOk};
    std::mutex gvcpMutex_;  // guards gvcpWrites_ and gvcpStatus_
    std::vector<std::pair<uint32_t, uint32_t>> gvcpWrites_;
    HALResult gvcpStatus_ = HalStatus::kOk;
};

}  // namespace Korvex2

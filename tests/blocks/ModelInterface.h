// Test adapter: a HardwareInterface that forwards every register and block access to an
// in-process virtual camera, with the interface kind, fastest speed and bandwidth answers set by
// the test. Stream operations answer "not implemented". Reusable by any test of a register block.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "library/foundation/HardwareInterface.h"
#include "vcam/CameraModel.h"

namespace kx2test {

// Each access first checks the test's own refusal lists, then reaches the model under a mutex. The
// model's Access result is mapped to a HAL status by Status.
class ModelInterface : public Korvex2::HardwareInterface {
  public:
    // The status a refused access comes back with.
    static constexpr Korvex2::HALResult kRefused = 21;
    // The IIDC command-register base of the usual configuration ROM.
    static constexpr uint32_t kCommandBase = 0xF0F00000;
    // GetConfigInfo reports the command registers as kCommandBase minus kCsrBase, which is
    // 0x00F00000.
    static constexpr uint32_t kCsrBase = 0xF0000000;

    // Only a reference to the model is kept, so the model must outlive this interface.
    explicit ModelInterface(kx2vcam::CameraModel& model,
                            Korvex2::InterfaceType type = Korvex2::InterfaceType::Ieee1394)
        : interfaceType(type), model_(model) {}

    // Test switches; set before the block under test runs.
    Korvex2::InterfaceType interfaceType;
    Korvex2::HALSpeed fastest = Korvex2::HALSpeed::S400;
    // A nonzero fastestStatus makes GetFastestSpeed fail without touching its output.
    Korvex2::HALResult fastestStatus = 0;
    // Both SetBandwidthAllocation and GetBandwidthAllocation return this status. Set records the
    // request even when the status is a failure.
    Korvex2::HALResult bandwidthStatus = 0;
    bool bandwidthFlag = false;
    std::vector<bool> bandwidthRequests;  // the flags SetBandwidthAllocation received

    // Writes (quadlet or block) touching this absolute address are refused while reads of it
    // still work; the camera model's own faults refuse both.
    void FailWritesTo(uint32_t address) { failedWrites_.push_back(address); }
    // Quadlet reads of this absolute address are refused while writes still work.
    void FailReadsOf(uint32_t address) { failedReads_.push_back(address); }

    Korvex2::HALResult FreeHandle() override { return 0; }
    // The unique id comes from the model's serial number, and the vendor id is 0. Name buffers are
    // only touched when non-null with room, and then get an empty string. Both lengths are always
    // set to 0.
    Korvex2::HALResult GetConfigInfo(uint32_t* commandRegisterOffset, uint32_t* vendorId,
                                     uint32_t* uniqueIdLow, char* vendorName, char* modelName,
                                     uint32_t* vendorNameLength,
                                     uint32_t* modelNameLength) override {
        *commandRegisterOffset = kCommandBase - kCsrBase;
        *vendorId = 0;
        *uniqueIdLow = model_.SerialNumber();
        if (vendorName != nullptr && *vendorNameLength > 0) vendorName[0] = '\0';
        if (modelName != nullptr && *modelNameLength > 0) modelName[0] = '\0';
        *vendorNameLength = 0;
        *modelNameLength = 0;
        return 0;
    }
    Korvex2::HALResult GetTopologyMap(uint32_t*, uint32_t*, uint32_t*, uint32_t*) override {
        return Korvex2::HalStatus::kNotImplemented;
    }
    Korvex2::HALResult GetNodeInfo(uint32_t*, uint32_t*, uint32_t*) override {
        return Korvex2::HalStatus::kNotImplemented;
    }
    // The refusal check covers one quadlet and runs before the lock. The trailing bool is ignored.
    // The model takes the high address part first.
    Korvex2::HALResult WriteQuadlet(uint32_t addressLow, uint16_t addressHigh, uint32_t value,
                                    bool) override {
        if (WriteRefused(addressLow, 1)) return kRefused;
        std::lock_guard<std::mutex> lock(mutex_);
        return Status(model_.WriteQuadlet(addressHigh, addressLow, value));
    }
    // Only an exact address match is refused here, unlike writes, which are refused when a failed
    // address falls anywhere in the range.
    Korvex2::HALResult ReadQuadlet(uint32_t addressLow, uint16_t addressHigh,
                                   uint32_t* value) override {
        for (uint32_t failed : failedReads_) {
            if (failed == addressLow) return kRefused;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return Status(model_.ReadQuadlet(addressHigh, addressLow, value));
    }
    // Blocks carry quadlet values; on the bus each goes most significant byte first.
    Korvex2::HALResult WriteBlock(uint32_t addressLow, uint16_t addressHigh, const uint32_t* data,
                                  uint32_t quadlets) override {
        if (WriteRefused(addressLow, quadlets)) return kRefused;
        std::vector<uint8_t> bytes(size_t(quadlets) * 4);
        for (uint32_t i = 0; i < quadlets; ++i) {
            for (int k = 0; k < 4; ++k) bytes[4 * i + k] = uint8_t(data[i] >> (24 - 8 * k));
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return Status(model_.Write(addressHigh, addressLow, bytes.data(), quadlets * 4));
    }
    // Block reads ignore FailReadsOf and fail only through the model. On failure the caller's data
    // is left untouched, and the lock covers only the model call.
    Korvex2::HALResult ReadBlock(uint32_t addressLow, uint16_t addressHigh, uint32_t* data,
                                 uint32_t quadlets) override {
        std::vector<uint8_t> bytes(size_t(quadlets) * 4);
        Korvex2::HALResult status;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            status = Status(model_.Read(addressHigh, addressLow, bytes.data(), quadlets * 4));
        }
        if (status != 0) return status;
        for (uint32_t i = 0; i < quadlets; ++i) {
            data[i] = uint32_t(bytes[4 * i]) << 24 | uint32_t(bytes[4 * i + 1]) << 16 |
                      uint32_t(bytes[4 * i + 2]) << 8 | bytes[4 * i + 3];
        }
        return 0;
    }
    Korvex2::HALResult IsoInit(Korvex2::IsoStreamParams*, Korvex2::IsoStopFunction,
                               std::weak_ptr<Korvex2::Iso>) override {
        return Korvex2::HalStatus::kNotImplemented;
    }
    Korvex2::HALResult IsoCleanup(Korvex2::IsoStreamParams) override {
        return Korvex2::HalStatus::kNotImplemented;
    }
    Korvex2::HALResult IsoStart(Korvex2::HALBufferArray*, Korvex2::BufferArrivedFunction,
                                void*) override {
        return Korvex2::HalStatus::kNotImplemented;
    }
    Korvex2::HALResult IsoStop() override { return Korvex2::HalStatus::kNotImplemented; }
    Korvex2::HALResult RequeueBuffer(Korvex2::HALBufferEntry*) override {
        return Korvex2::HalStatus::kNotImplemented;
    }
    Korvex2::HALResult ReadPhyRegister(uint32_t, uint32_t, uint32_t, uint32_t*) override {
        return Korvex2::HalStatus::kNotImplemented;
    }
    Korvex2::HALResult WritePhyRegister(uint32_t, uint32_t, uint32_t, uint32_t) override {
        return Korvex2::HalStatus::kNotImplemented;
    }
    Korvex2::HALResult SetBandwidthAllocation(bool allocate) override {
        bandwidthRequests.push_back(allocate);
        return bandwidthStatus;
    }
    Korvex2::HALResult GetBandwidthAllocation(bool* allocate) override {
        if (bandwidthStatus == 0) *allocate = bandwidthFlag;
        return bandwidthStatus;
    }
    Korvex2::HALResult GetFastestSpeed(Korvex2::HALSpeed* speed) override {
        if (fastestStatus == 0) *speed = fastest;
        return fastestStatus;
    }
    Korvex2::HALResult SetSpeed(Korvex2::HALSpeed) override { return 0; }
    Korvex2::InterfaceType GetInterfaceType() override { return interfaceType; }
    bool RequiresBufferSplit() override { return false; }
    Korvex2::HALResult FireBusReset() override { return Korvex2::HalStatus::kNotImplemented; }
    Korvex2::HALResult GetPhyInfo(Korvex2::PhyInfo*) override {
        return Korvex2::HalStatus::kNotImplemented;
    }

  protected:
    Korvex2::HALResult FreeRecordLocked() override { return 0; }

  private:
    // True when a failed address lies in [address, address + 4 × quadlets). The end is computed in
    // 64 bits so a range near the top of the address space cannot wrap. With address 0x100 and 2
    // quadlets, any failure from 0x100 to 0x107 refuses the write.
    bool WriteRefused(uint32_t address, uint32_t quadlets) const {
        for (uint32_t failed : failedWrites_) {
            if (failed >= address && uint64_t(failed) < uint64_t(address) + 4ull * quadlets) {
                return true;
            }
        }
        return false;
    }
    // Ok maps to 0 and Dropped to a timeout; every other result becomes kRefused.
    static Korvex2::HALResult Status(kx2vcam::Access access) {
        switch (access) {
            case kx2vcam::Access::Ok:
                return 0;
            case kx2vcam::Access::Dropped:
                return Korvex2::HalStatus::kTimeout;
            default:
                return kRefused;
        }
    }

    kx2vcam::CameraModel& model_;
    // Nothing in this class removes entries, so refusals last for the interface's lifetime.
    std::vector<uint32_t> failedWrites_;
    std::vector<uint32_t> failedReads_;
};

// Attaches a block to a virtual camera at the usual bases.
template <typename Block>
std::shared_ptr<ModelInterface> Attach(
    Block& block, kx2vcam::CameraModel& model,
    Korvex2::InterfaceType type = Korvex2::InterfaceType::Ieee1394) {
    // The returned pointer lets the test set the switches and refusals after the block is
    // attached.
    auto interface = std::make_shared<ModelInterface>(model, type);
    block.AttachInterface(interface, ModelInterface::kCommandBase, ModelInterface::kCsrBase);
    return interface;
}

}  // namespace kx2test

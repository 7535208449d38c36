// Test adapter: a hardware interface that serves register reads straight from an in-process
// virtual camera, posing as a device on one of the four kinds of bus. The GigE kinds also offer
// the GVCP register operations, whose addresses lie at the same addresses of space 0xFFFF.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "library/foundation/GvcpRegisterAccess.h"
#include "library/foundation/HardwareInterface.h"
#include "vcam/CameraModel.h"

namespace Korvex2 {
namespace test {

// The four kinds differ in three ways: the fastest speed the constructor picks, the type
// GetInterfaceType reports, and whether MakeVcamInterface adds GVCP register access.
enum class Bus { Ieee1394, Usb, Gvcp, Native };

// Gives each bus a printable name. Gvcp prints as "GigE" and Native as "NativeGigE".
inline const char* BusName(Bus bus) {
    switch (bus) {
        case Bus::Ieee1394:
            return "Ieee1394";
        case Bus::Usb:
            return "Usb";
        case Bus::Gvcp:
            return "GigE";
        case Bus::Native:
            return "NativeGigE";
    }
    // Reached only by a value outside the four enumerators, such as one made with a cast.
    return "?";
}

class VcamInterface : public HardwareInterface {
  public:
    // Status returns this for every model access outcome other than Ok and Dropped, so tests can
    // tell a refused access from a timed-out one.
    static constexpr HALResult kRefused = 3;

    // The model is held by reference, so it must outlive the interface.
    VcamInterface(kx2vcam::CameraModel& model, Bus bus) : model_(model), bus_(bus) {
        // Ieee1394 starts at S800, Usb at the USB speed and both GigE kinds at S1600.
        // SetFastestSpeed can replace this choice later.
        fastest_ = bus == Bus::Ieee1394 ? HALSpeed::S800
                   : bus == Bus::Usb    ? HALSpeed::Usb
                                        : HALSpeed::S1600;
    }

    // Test switches.
    HALResult configStatus = HalStatus::kOk;
    // When set to anything but kOk, GetFastestSpeed returns this code without writing its output.
    // configStatus does the same for GetConfigInfo.
    HALResult speedStatus = HalStatus::kOk;
    void SetFastestSpeed(HALSpeed speed) { fastest_ = speed; }

    HALResult FreeHandle() override { return HalStatus::kOk; }
    // Fills the identity outputs from the model. The two length arguments are read as buffer
    // capacities and are never written back.
    HALResult GetConfigInfo(uint32_t* commandRegisterOffset, uint32_t* vendorId,
                            uint32_t* uniqueIdLow, char* vendorName, char* modelName,
                            uint32_t* vendorLength, uint32_t* modelLength) override {
        // A failing switch returns before any output is written, so the caller's values stay as
        // they were.
        if (configStatus != HalStatus::kOk) return configStatus;
        *commandRegisterOffset = 0x003C0000;
        *vendorId = 0;
        *uniqueIdLow = model_.SerialNumber();
        // A name longer than the buffer is cut to capacity minus one characters and then
        // terminated.
        CopyName(model_.VendorName(), vendorName, *vendorLength);
        CopyName(model_.ModelName(), modelName, *modelLength);
        return HalStatus::kOk;
    }
    HALResult GetTopologyMap(uint32_t*, uint32_t*, uint32_t*, uint32_t*) override {
        return HalStatus::kNotImplemented;
    }
    HALResult GetNodeInfo(uint32_t*, uint32_t*, uint32_t*) override {
        return HalStatus::kNotImplemented;
    }
    // The trailing flag is ignored. The model takes the high address part first, so the two
    // address arguments swap places here.
    HALResult WriteQuadlet(uint32_t addressLow, uint16_t addressHigh, uint32_t value,
                           bool) override {
        return Status(model_.WriteQuadlet(addressHigh, addressLow, value));
    }
    HALResult ReadQuadlet(uint32_t addressLow, uint16_t addressHigh, uint32_t* value) override {
        return Status(model_.ReadQuadlet(addressHigh, addressLow, value));
    }
    HALResult WriteBlock(uint32_t, uint16_t, const uint32_t*, uint32_t) override {
        return HalStatus::kNotImplemented;
    }
    // Reads quadlets * 4 bytes in one model call, then packs every four bytes into a quadlet with
    // the first byte most significant. For example, bytes 12 34 56 78 give 0x12345678.
    HALResult ReadBlock(uint32_t addressLow, uint16_t addressHigh, uint32_t* data,
                        uint32_t quadlets) override {
        std::vector<uint8_t> bytes(quadlets * 4);
        HALResult status = Status(model_.Read(addressHigh, addressLow, bytes.data(), quadlets * 4));
        // On a failed read, data is left untouched and the mapped status is returned.
        if (status != HalStatus::kOk) return status;
        for (uint32_t i = 0; i < quadlets; ++i) {
            data[i] = uint32_t(bytes[4 * i]) << 24 | uint32_t(bytes[4 * i + 1]) << 16 |
                      uint32_t(bytes[4 * i + 2]) << 8 | bytes[4 * i + 3];
        }
        return HalStatus::kOk;
    }
    // Isochronous streaming, PHY registers, bandwidth allocation and bus resets are not served;
    // each of them returns kNotImplemented.
    HALResult IsoInit(IsoStreamParams*, IsoStopFunction, std::weak_ptr<Iso>) override {
        return HalStatus::kNotImplemented;
    }
    HALResult IsoCleanup(IsoStreamParams) override { return HalStatus::kNotImplemented; }
    HALResult IsoStart(HALBufferArray*, BufferArrivedFunction, void*) override {
        return HalStatus::kNotImplemented;
    }
    HALResult IsoStop() override { return HalStatus::kNotImplemented; }
    HALResult RequeueBuffer(HALBufferEntry*) override { return HalStatus::kNotImplemented; }
    HALResult ReadPhyRegister(uint32_t, uint32_t, uint32_t, uint32_t*) override {
        return HalStatus::kNotImplemented;
    }
    HALResult WritePhyRegister(uint32_t, uint32_t, uint32_t, uint32_t) override {
        return HalStatus::kNotImplemented;
    }
    HALResult SetBandwidthAllocation(bool) override { return HalStatus::kNotImplemented; }
    HALResult GetBandwidthAllocation(bool*) override { return HalStatus::kNotImplemented; }
    HALResult GetFastestSpeed(HALSpeed* speed) override {
        if (speedStatus != HalStatus::kOk) return speedStatus;
        *speed = fastest_;
        return HalStatus::kOk;
    }
    // Accepts any speed without storing it, so GetFastestSpeed keeps reporting fastest_.
    HALResult SetSpeed(HALSpeed) override { return HalStatus::kOk; }
    // Usb and Gvcp map to their own interface types; every other bus takes the default branch.
    InterfaceType GetInterfaceType() override {
        switch (bus_) {
            case Bus::Usb:
                return InterfaceType::Usb;
            case Bus::Gvcp:
                return InterfaceType::GigE;
            default:
                return InterfaceType::Ieee1394;
        }
    }
    bool RequiresBufferSplit() override { return false; }
    HALResult FireBusReset() override { return HalStatus::kNotImplemented; }
    HALResult GetPhyInfo(PhyInfo*) override { return HalStatus::kNotImplemented; }

  protected:
    HALResult FreeRecordLocked() override { return HalStatus::kOk; }

    // Maps a model access result to a HAL code: Ok becomes kOk, Dropped becomes kTimeout, and
    // anything else becomes kRefused.
    static HALResult Status(kx2vcam::Access access) {
        switch (access) {
            case kx2vcam::Access::Ok:
                return HalStatus::kOk;
            case kx2vcam::Access::Dropped:
                return HalStatus::kTimeout;
            default:
                return kRefused;
        }
    }
    // Copies at most capacity - 1 bytes and then terminates the buffer. With a null buffer or a
    // capacity of 0, nothing is written. For example, a six-letter name in a buffer of capacity 4
    // keeps its first three letters.
    static void CopyName(const std::string& name, char* buffer, uint32_t capacity) {
        if (buffer == nullptr || capacity == 0) return;
        size_t n = std::min<size_t>(name.size(), capacity - 1);
        std::memcpy(buffer, name.data(), n);
        buffer[n] = '\0';
    }

    kx2vcam::CameraModel& model_;
    Bus bus_;
    // Set by the constructor from the bus; only SetFastestSpeed changes it afterwards.
    HALSpeed fastest_;
};

// The GigE kinds: the same, plus GVCP register access.
class VcamGigEInterface : public VcamInterface, public GvcpRegisterAccess {
  public:
    using VcamInterface::VcamInterface;

    // Writes go to the model's register space, with the GVCP address as the low address part.
    HALResult WriteGVCPRegister(uint32_t address, uint32_t value) override {
        return Status(model_.WriteQuadlet(kx2vcam::CameraModel::kRegisterSpace, address, value));
    }
    HALResult ReadGVCPRegister(uint32_t address, uint32_t* value) override {
        return Status(model_.ReadQuadlet(kx2vcam::CameraModel::kRegisterSpace, address, value));
    }
    // Reuses ReadBlock with the register space as the high address part, so block reads get the
    // same byte packing as the other block reads.
    HALResult ReadGVCPRegisterBlock(uint32_t address, uint32_t* buffer,
                                    uint32_t quadlets) override {
        return ReadBlock(address, kx2vcam::CameraModel::kRegisterSpace, buffer, quadlets);
    }
};

// Gvcp and Native get the GigE subclass. The returned pointer's static type shows only the
// VcamInterface side, so the GVCP methods are reached through a cast to GvcpRegisterAccess.
inline std::shared_ptr<VcamInterface> MakeVcamInterface(kx2vcam::CameraModel& model, Bus bus) {
    if (bus == Bus::Gvcp || bus == Bus::Native) {
        return std::make_shared<VcamGigEInterface>(model, bus);
    }
    return std::make_shared<VcamInterface>(model, bus);
}

}  // namespace test
}  // namespace Korvex2

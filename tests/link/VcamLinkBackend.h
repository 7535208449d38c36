// A link backend that reaches virtual cameras in-process, as the library's C interface would
// reach them over a bus: lookups by index and serial number among answering cameras (a camera
// that has reset is gone for the library, as one off the bus), block transfers through the
// camera model, result codes of the C interface.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "app/link/LinkBackend.h"
#include "vcam/CameraModel.h"

namespace kx2test {

class VcamLinkBackend : public kx2link::LinkBackend {
  public:
    void AddCamera(kx2vcam::CameraModel* camera) { cameras_.push_back(camera); }

    int CreateContext(Handle* context) override;
    int DestroyContext(Handle context) override;
    int GetCameraFromIndex(Handle context, uint32_t index, Korvex2::NRVGuid* guid) override;
    int GetCameraFromSerialNumber(Handle context, uint32_t serialNumber,
                                  Korvex2::NRVGuid* guid) override;
    int Connect(Handle context, Korvex2::NRVGuid* guid) override;
    int GetSerialNumber(Handle context, uint32_t* serialNumber) override;
    int ReadRegisterBlock(Handle context, uint16_t space, uint32_t address, uint32_t* buffer,
                          uint32_t quadlets) override;
    int WriteRegisterBlock(Handle context, uint16_t space, uint32_t address, const uint32_t* buffer,
                           uint32_t quadlets) override;

    // Observation and faults.
    int liveContexts() const { return int(contexts_.size()); }
    int createdContexts = 0;
    int failCreate = 0;  // the next N CreateContext calls fail
    bool failSerialInfo = false;
    // Failed transfers report a low-level failure, as the library does for a transaction that
    // failed on the wire (no answer, a wrong one), instead of a refused register access.
    bool wireFailures = false;
    uint64_t transfers = 0;
    uint32_t largestTransfer = 0;  // bytes

  private:
    struct Context {
        kx2vcam::CameraModel* camera = nullptr;
    };
    Context* find(Handle context);

    std::vector<kx2vcam::CameraModel*> cameras_;
    std::set<std::unique_ptr<Context>> contexts_;
};

}  // namespace kx2test

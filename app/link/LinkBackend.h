// The camera-library calls the boot-monitor link makes on its library path, as one small
// interface: the production backend forwards to the library's kx2 C interface, tests put an
// in-process virtual camera behind it. Every call returns 0 on success, else a kx2 result code.
#pragma once

#include <cstdint>
#include <memory>

#include "library/foundation/Types.h"

namespace kx2link {

class LinkBackend {
  public:
    // The C interface's opaque context handle.
    using Handle = void*;

    virtual ~LinkBackend() = default;

    virtual int CreateContext(Handle* context) = 0;
    // Non-zero when the context was not released.
    virtual int DestroyContext(Handle context) = 0;
    virtual int GetCameraFromIndex(Handle context, uint32_t index, Korvex2::NRVGuid* guid) = 0;
    virtual int GetCameraFromSerialNumber(Handle context, uint32_t serialNumber,
                                          Korvex2::NRVGuid* guid) = 0;
    virtual int Connect(Handle context, Korvex2::NRVGuid* guid) = 0;
    // The connected camera's serial number from its camera information.
    virtual int GetSerialNumber(Handle context, uint32_t* serialNumber) = 0;
    // Block transfers of `quadlets` words in host order.
    virtual int ReadRegisterBlock(Handle context, uint16_t space, uint32_t address,
                                  uint32_t* buffer, uint32_t quadlets) = 0;
    virtual int WriteRegisterBlock(Handle context, uint16_t space, uint32_t address,
                                   const uint32_t* buffer, uint32_t quadlets) = 0;
};

}  // namespace kx2link

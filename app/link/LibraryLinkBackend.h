// The link's production backend: the camera library's kx2 C interface.
#pragma once

#include <memory>

#include "app/link/LinkBackend.h"

namespace kx2link {

// Stateless adapter. Every override passes its arguments straight to the matching kx2 call, so the
// result codes are the library's own. The one exception is GetSerialNumber, which reads the camera
// information.
class LibraryLinkBackend : public LinkBackend {
  public:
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
};

}  // namespace kx2link

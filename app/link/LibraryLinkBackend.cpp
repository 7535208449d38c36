// Forwards the link's calls to the camera library's C interface.
#include "app/link/LibraryLinkBackend.h"

#include "library/camera/kx2.h"

namespace kx2link {

namespace {
// Handle is void*, so this static_cast recovers the kx2Context that CreateContext stored in it;
// nothing checks that the pointer really is one.
kx2Context ctx(LinkBackend::Handle h) { return static_cast<kx2Context>(h); }
}  // namespace

int LibraryLinkBackend::CreateContext(Handle* context) {
    // Starts out null, so if the library leaves it unset the caller gets a null handle. The handle
    // is written to *context even when rc is non-zero.
    kx2Context created = nullptr;
    int rc = kx2CreateContext(&created);
    *context = created;
    return rc;
}

// The library's result goes back unchanged, so per the interface a non-zero value means the
// context was not released.
int LibraryLinkBackend::DestroyContext(Handle context) { return kx2DestroyContext(ctx(context)); }

int LibraryLinkBackend::GetCameraFromIndex(Handle context, uint32_t index, Korvex2::NRVGuid* guid) {
    return kx2GetCameraFromIndex(ctx(context), index, guid);
}

int LibraryLinkBackend::GetCameraFromSerialNumber(Handle context, uint32_t serialNumber,
                                                  Korvex2::NRVGuid* guid) {
    return kx2GetCameraFromSerialNumber(ctx(context), serialNumber, guid);
}

int LibraryLinkBackend::Connect(Handle context, Korvex2::NRVGuid* guid) {
    return kx2Connect(ctx(context), guid);
}

int LibraryLinkBackend::GetSerialNumber(Handle context, uint32_t* serialNumber) {
    // The whole camera information record is fetched only to pick out its serial number.
    kx2CameraInfo info;
    int rc = kx2GetCameraInfo(ctx(context), &info);
    // *serialNumber is written only on success; on a failed call the caller's variable keeps its
    // previous value.
    if (rc == 0) *serialNumber = info.serialNumber;
    return rc;
}

int LibraryLinkBackend::ReadRegisterBlock(Handle context, uint16_t space, uint32_t address,
                                          uint32_t* buffer, uint32_t quadlets) {
    // `quadlets` counts 32-bit words, so `buffer` must hold at least that many.
    return kx2ReadRegisterBlock(ctx(context), space, address, buffer, quadlets);
}

int LibraryLinkBackend::WriteRegisterBlock(Handle context, uint16_t space, uint32_t address,
                                           const uint32_t* buffer, uint32_t quadlets) {
    return kx2WriteRegisterBlock(ctx(context), space, address, buffer, quadlets);
}

}  // namespace kx2link

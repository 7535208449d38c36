// In-process link backend over virtual cameras.
#include "tests/link/VcamLinkBackend.h"

#include <algorithm>

namespace kx2test {

namespace {
// Result codes handed back through the LinkBackend interface. Every method below returns 0 on
// success, and CreateContext's injected failure returns a plain 1 rather than one of these.
constexpr int kInvalidParameter = 7;
constexpr int kNotConnected = 4;
constexpr int kLowLevelFailure = 11;
constexpr int kBusMasterFailed = 19;
constexpr int kReadFailed = 28;
constexpr int kWriteFailed = 29;
}  // namespace

// Scans the owned contexts comparing raw pointers. A handle that was never created, or was already
// destroyed, yields null, and every caller turns that into kInvalidParameter.
VcamLinkBackend::Context* VcamLinkBackend::find(Handle context) {
    for (const auto& c : contexts_) {
        if (c.get() == context) return c.get();
    }
    return nullptr;
}

int VcamLinkBackend::CreateContext(Handle* context) {
    // failCreate is a countdown. Set to 2, the next two calls fail with a null handle and the
    // third succeeds. createdContexts counts only the successful calls.
    if (failCreate > 0) {
        --failCreate;
        *context = nullptr;
        return 1;
    }
    auto c = std::make_unique<Context>();
    *context = c.get();
    // The set owns the context, so the handle given out stays valid until DestroyContext erases
    // it.
    contexts_.insert(std::move(c));
    ++createdContexts;
    return 0;
}

int VcamLinkBackend::DestroyContext(Handle context) {
    for (auto it = contexts_.begin(); it != contexts_.end(); ++it) {
        if (it->get() == context) {
            // Erasing frees the Context, so a second DestroyContext of the same handle falls
            // through to kInvalidParameter.
            contexts_.erase(it);
            return 0;
        }
    }
    return kInvalidParameter;
}

int VcamLinkBackend::GetCameraFromIndex(Handle context, uint32_t index, Korvex2::NRVGuid* guid) {
    if (find(context) == nullptr) return kInvalidParameter;
    // A camera that is not answering is reported the same way as an index past the last camera.
    if (index >= cameras_.size() || !cameras_[index]->IsAnswering()) return kBusMasterFailed;
    // value[0] carries the index into cameras_, which Connect reads back; value[1] carries the
    // serial number.
    guid->value[0] = index;
    guid->value[1] = cameras_[index]->SerialNumber();
    return 0;
}

int VcamLinkBackend::GetCameraFromSerialNumber(Handle context, uint32_t serial,
                                               Korvex2::NRVGuid* guid) {
    if (find(context) == nullptr) return kInvalidParameter;
    // Cameras are searched in index order, so if two answering cameras share a serial, the lower
    // index wins.
    for (uint32_t i = 0; i < cameras_.size(); ++i) {
        if (cameras_[i]->IsAnswering() && cameras_[i]->SerialNumber() == serial) {
            guid->value[0] = i;
            guid->value[1] = serial;
            return 0;
        }
    }
    return kBusMasterFailed;
}

int VcamLinkBackend::Connect(Handle context, Korvex2::NRVGuid* guid) {
    Context* c = find(context);
    if (c == nullptr || guid == nullptr) return kInvalidParameter;
    // The camera is checked again here, so one that stopped answering after the lookup gives
    // kNotConnected instead of being attached to the context.
    if (guid->value[0] >= cameras_.size() || !cameras_[guid->value[0]]->IsAnswering()) {
        return kNotConnected;
    }
    c->camera = cameras_[guid->value[0]];
    return 0;
}

int VcamLinkBackend::GetSerialNumber(Handle context, uint32_t* serial) {
    Context* c = find(context);
    if (c == nullptr || c->camera == nullptr) return kInvalidParameter;
    // This is tested after the handle checks, so an unknown or unconnected context still reports
    // kInvalidParameter even with failSerialInfo set.
    if (failSerialInfo) return kNotConnected;
    *serial = c->camera->SerialNumber();
    return 0;
}

int VcamLinkBackend::ReadRegisterBlock(Handle context, uint16_t space, uint32_t address,
                                       uint32_t* buffer, uint32_t quadlets) {
    Context* c = find(context);
    if (c == nullptr || c->camera == nullptr) return kInvalidParameter;
    // The transfer is counted before the camera is asked, so failed transfers also show up in
    // transfers and largestTransfer.
    ++transfers;
    largestTransfer = std::max(largestTransfer, quadlets * 4);
    std::vector<uint8_t> bytes(size_t(quadlets) * 4);
    if (c->camera->Read(space, address, bytes.data(), quadlets * 4) != kx2vcam::Access::Ok) {
        return wireFailures ? kLowLevelFailure : kReadFailed;
    }
    for (uint32_t q = 0; q < quadlets; ++q) {
        const uint8_t* b = &bytes[q * 4];
        // Each quadlet is assembled big-endian: bytes 12 34 56 78 become 0x12345678.
        buffer[q] = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    return 0;
}

int VcamLinkBackend::WriteRegisterBlock(Handle context, uint16_t space, uint32_t address,
                                        const uint32_t* buffer, uint32_t quadlets) {
    Context* c = find(context);
    if (c == nullptr || c->camera == nullptr) return kInvalidParameter;
    ++transfers;
    largestTransfer = std::max(largestTransfer, quadlets * 4);
    std::vector<uint8_t> bytes(size_t(quadlets) * 4);
    for (uint32_t q = 0; q < quadlets; ++q) {
        // This is the inverse of the read packing: 0x12345678 goes out as bytes 12 34 56 78, most
        // significant first.
        for (int k = 0; k < 4; ++k) bytes[q * 4 + k] = uint8_t(buffer[q] >> (24 - 8 * k));
    }
    if (c->camera->Write(space, address, bytes.data(), quadlets * 4) != kx2vcam::Access::Ok) {
        return wireFailures ? kLowLevelFailure : kWriteFailed;
    }
    return 0;
}

}  // namespace kx2test

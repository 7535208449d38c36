// The C interface: a context of one BusManager and one Camera, and the functions that forward
// to them and return the error type as a plain integer. No exception leaves these functions.
#include "library/camera/kx2.h"

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "library/blocks/CameraInfo.h"
#include "library/camera/BusManager.h"
#include "library/camera/Camera.h"

static_assert(sizeof(kx2Guid) == 4 * sizeof(uint32_t), "C callers see four words");
static_assert(std::is_standard_layout<kx2Guid>::value, "C callers see four words");

struct kx2ContextRecord {
    Korvex2::BusManager* busManager;  // owned
    Korvex2::Camera* camera;          // owned
};

namespace {

constexpr int kResultOk = 0;
constexpr int kResultCreateFailed = 1;
constexpr int kResultInvalid = static_cast<int>(Korvex2::ErrorType::InvalidParameter);
constexpr int kResultInvalidBusManager = static_cast<int>(Korvex2::ErrorType::InvalidBusManager);
constexpr int kResultFailed = static_cast<int>(Korvex2::ErrorType::Failed);
constexpr int kResultNoMemory = static_cast<int>(Korvex2::ErrorType::MemoryAllocationFailed);

bool Valid(kx2Context context) {
    return context != nullptr && context->busManager != nullptr && context->camera != nullptr;
}

int ResultOf(const Korvex2::Error& error) { return static_cast<int>(error.GetType()); }

// Runs one call of the library for a C caller: an exception becomes a failure code.
template <typename Call>
int Guarded(Call call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return kResultNoMemory;
    } catch (...) {
        return kResultFailed;
    }
}

}  // namespace

extern "C" {

int kx2CreateContext(kx2Context* pContext) {
    if (pContext == nullptr) return kResultInvalid;
    *pContext = nullptr;
    try {
        auto record = std::make_unique<kx2ContextRecord>();
        auto busManager = std::make_unique<Korvex2::BusManager>();
        auto camera = std::make_unique<Korvex2::Camera>();
        // A bus manager that could not attach answers every call with type 9: a context built
        // on it is useless, and the caller must hear so now.
        uint32_t cameras = 0;
        if (busManager->GetNumberOfCameras(&cameras) == Korvex2::ErrorType::InvalidBusManager) {
            return kResultInvalidBusManager;
        }
        record->busManager = busManager.release();
        record->camera = camera.release();
        *pContext = record.release();
        return kResultOk;
    } catch (...) {
        return kResultCreateFailed;
    }
}

int kx2DestroyContext(kx2Context context) {
    if (!Valid(context)) return kResultInvalid;
    return Guarded([&] {
        delete context->busManager;
        context->busManager = nullptr;
        delete context->camera;
        context->camera = nullptr;
        delete context;
        return kResultOk;
    });
}

int kx2GetCameraFromIndex(kx2Context context, uint32_t index, kx2Guid* pGuid) {
    if (!Valid(context)) return kResultInvalid;
    return Guarded([&] { return ResultOf(context->busManager->GetCameraFromIndex(index, pGuid)); });
}

int kx2GetCameraFromSerialNumber(kx2Context context, uint32_t serialNumber, kx2Guid* pGuid) {
    if (!Valid(context)) return kResultInvalid;
    return Guarded([&] {
        return ResultOf(context->busManager->GetCameraFromSerialNumber(serialNumber, pGuid));
    });
}

int kx2Connect(kx2Context context, kx2Guid* pGuid) {
    if (!Valid(context)) return kResultInvalid;
    return Guarded([&] { return ResultOf(context->camera->Connect(pGuid)); });
}

int kx2GetCameraInfo(kx2Context context, kx2CameraInfo* pCameraInfo) {
    if (!Valid(context) || pCameraInfo == nullptr) return kResultInvalid;
    return Guarded([&] {
        Korvex2::CameraInfo info;
        Korvex2::Error error = context->camera->GetCameraInfo(&info);
        // Copied also on failure: the caller then sees what was read, or the unset values.
        Korvex2::CopyCameraInfoToC(info, pCameraInfo);
        return ResultOf(error);
    });
}

int kx2WriteRegisterBlock(kx2Context context, uint16_t addressHigh, uint32_t addressLow,
                          const uint32_t* pBuffer, uint32_t length) {
    if (!Valid(context)) return kResultInvalid;
    return Guarded([&] {
        return ResultOf(
            context->camera->WriteRegisterBlock(addressHigh, addressLow, pBuffer, length));
    });
}

int kx2ReadRegisterBlock(kx2Context context, uint16_t addressHigh, uint32_t addressLow,
                         uint32_t* pBuffer, uint32_t length) {
    if (!Valid(context)) return kResultInvalid;
    return Guarded([&] {
        return ResultOf(
            context->camera->ReadRegisterBlock(addressHigh, addressLow, pBuffer, length));
    });
}

}  // extern "C"

// Camera implementation base, stream settings: the image callback, caller-owned buffers and the
// stream's settings read and written as one CameraConfiguration record.
#include "library/camera/CameraInternal.h"

namespace Korvex2 {

static const char* const kErrorModule = "CameraInternal";

namespace {

// The leave-unchanged values that a caller may also use for the speeds and the allocation.
bool KeepsSpeed(BusSpeed speed) {
    return speed == BusSpeed::Unspecified || speed == BusSpeed::Unknown;
}
bool KeepsAllocation(BandwidthAllocation allocation) {
    return allocation == BandwidthAllocation::Unspecified ||
           allocation == BandwidthAllocation::Unsupported;
}

}  // namespace

// The check's failure is handed on with the check's error as cause.
#define KX2_RUN_CHECK()                         \
    do {                                        \
        Error checkError_ = CheckConnection();  \
        if (checkError_ != ErrorType::Ok) {     \
            return KX2_ERROR_PASS(checkError_); \
        }                                       \
    } while (0)

Error CameraInternal::SetImageCallback(ImageEventCallback callback, void* pCallbackData) {
    KX2_RUN_CHECK();
    if (iso_->IsStreaming()) {
        return KX2_ERROR(ErrorType::IsochAlreadyStarted, "Isoch has already been started.");
    }
    iso_->SetCallback(callback, pCallbackData);
    return ErrorOk();
}

Error CameraInternal::SetUserBuffers(unsigned char* ppMemBuffers, unsigned size, unsigned count) {
    KX2_RUN_CHECK();
    Error error = iso_->SetUserBuffers(ppMemBuffers, size, count);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::Failed, error, "Failed setting user buffers.");
    }
    return ErrorOk();
}

Error CameraInternal::GetConfiguration(CameraConfiguration* pConfiguration) {
    KX2_RUN_CHECK();
    if (pConfiguration == nullptr) {
        return KX2_ERROR(ErrorType::Failed, "Invalid argument == NULL.");
    }
    // These four only read stored values.
    iso_->GetNumBuffers(&pConfiguration->numBuffers);
    iso_->GetNumImageNotifications(&pConfiguration->numImageNotifications);
    iso_->GetGrabTimeout(&pConfiguration->grabTimeout);
    iso_->GetGrabMode(&pConfiguration->grabMode);
    Error error = iso_->GetBandwidthAllocation(&pConfiguration->bandwidthAllocation);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::Failed, error,
                               "Failed to get bandwidth allocation information.");
    }
    error = iso_->GetIsoSpeed(&pConfiguration->isochBusSpeed);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::Failed, error, "Failed to get isochronous bus speed.");
    }
    // Nothing reports the register-transfer speed back. Leaving the caller's value here would
    // make a read-then-write round trip set whatever the record happened to hold.
    pConfiguration->asyncBusSpeed = BusSpeed::Unspecified;
    return ErrorOk();
}

Error CameraInternal::SetConfiguration(const CameraConfiguration* pConfiguration) {
    KX2_RUN_CHECK();
    if (pConfiguration == nullptr) {
        return KX2_ERROR(ErrorType::Failed, "Invalid argument == NULL.");
    }
    // Only confirms that the settings can be reached; the values read are not used.
    CameraConfiguration current;
    Error error = GetConfiguration(&current);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::Failed, error, "Could not read current configuration.");
    }

    const CameraConfiguration& c = *pConfiguration;
    if (c.numBuffers != CameraConfiguration::kKeepNumBuffers) iso_->SetNumBuffers(c.numBuffers);
    if (c.numImageNotifications != CameraConfiguration::kKeepNumImageNotifications) {
        error = iso_->SetNumImageNotifications(c.numImageNotifications);
        if (error != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::Failed, error,
                                   "Failed setting number of image notifications.");
        }
    }
    if (c.grabTimeout != CameraConfiguration::kKeepGrabTimeout) {
        iso_->SetGrabTimeout(c.grabTimeout);
    }
    if (c.grabMode != GrabMode::Unspecified) {
        error = iso_->SetGrabMode(c.grabMode);
        if (error != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::Failed, error, "Failed setting the grab mode.");
        }
    }
    if (!KeepsAllocation(c.bandwidthAllocation)) {
        error = iso_->SetBandwidthAllocation(c.bandwidthAllocation);
        if (error != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::Failed, error, "Failed to allocate bandwidth.");
        }
    }
    if (!KeepsSpeed(c.isochBusSpeed)) {
        error = iso_->SetIsoSpeed(c.isochBusSpeed);
        if (error != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::Failed, error,
                                   "Failed to set isochronous bus speed.");
        }
    }
    if (!KeepsSpeed(c.asyncBusSpeed)) {
        error = ioBase_->SetAsyncBusSpeed(c.asyncBusSpeed);
        if (error != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::Failed, error,
                                   "Failed to set asynchronous bus speed.");
        }
    }
    return ErrorOk();
}

}  // namespace Korvex2

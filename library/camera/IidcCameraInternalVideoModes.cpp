// IIDC camera, video-mode operations: the fixed video mode and frame rate and the Format 7 custom
// image modes, each the connection check followed by one block operation.
#include "library/camera/IidcCameraInternal.h"

namespace Korvex2 {

static const char* const kErrorModule = "IidcCameraInternal";

namespace {

// A lower failure handed on with its own type and description, with it as cause.
Error Wrap(const Error& lower) {
    if (lower == ErrorType::Ok) return ErrorOk();
    return KX2_ERROR_PASS(lower);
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

// The streaming test and the block call that follows are two steps with no lock spanning them.
#define KX2_REFUSE_WHILE_STREAMING()                                                             \
    do {                                                                                         \
        if (iso_->IsStreaming()) {                                                               \
            return KX2_ERROR(ErrorType::IsochAlreadyStarted, "Isoch has already been started."); \
        }                                                                                        \
    } while (0)

Error IidcCameraInternal::IsVideoModeAndFrameRateSupported(VideoMode videoMode, FrameRate frameRate,
                                                           bool* pSupported) {
    KX2_RUN_CHECK();
    return Wrap(dcamFormat_->IsVideoModeAndFrameRateSupported(videoMode, frameRate, pSupported));
}

Error IidcCameraInternal::GetVideoModeAndFrameRate(VideoMode* pVideoMode, FrameRate* pFrameRate) {
    KX2_RUN_CHECK();
    return Wrap(dcamFormat_->GetVideoModeAndFrameRate(pVideoMode, pFrameRate));
}

Error IidcCameraInternal::SetVideoModeAndFrameRate(VideoMode videoMode, FrameRate frameRate) {
    KX2_RUN_CHECK();
    return Wrap(dcamFormat_->SetVideoModeAndFrameRate(videoMode, frameRate));
}

Error IidcCameraInternal::GetFormat7Info(Format7Info* pInfo, bool* pSupported) {
    KX2_RUN_CHECK();
    return Wrap(format7_->GetInfo(pInfo, pSupported));
}

Error IidcCameraInternal::ValidateFormat7Settings(const Format7ImageSettings* pSettings,
                                                  bool* pValid, Format7PacketInfo* pPacketInfo) {
    KX2_RUN_CHECK();
    // The trial stops the camera's transmission and changes its image under a running stream.
    KX2_REFUSE_WHILE_STREAMING();
    return Wrap(format7_->ValidateSettings(pSettings, pValid, pPacketInfo));
}

Error IidcCameraInternal::GetFormat7Configuration(Format7ImageSettings* pSettings,
                                                  unsigned* pPacketSize, float* pPercentage) {
    KX2_RUN_CHECK();
    return Wrap(format7_->GetConfiguration(pSettings, pPacketSize, pPercentage));
}

Error IidcCameraInternal::SetFormat7ConfigurationByPacketSize(const Format7ImageSettings* pSettings,
                                                              unsigned packetSize) {
    KX2_RUN_CHECK();
    KX2_REFUSE_WHILE_STREAMING();
    return Wrap(format7_->SetConfigurationByPacketSize(pSettings, packetSize));
}

Error IidcCameraInternal::SetFormat7ConfigurationByPercentage(const Format7ImageSettings* pSettings,
                                                              float percentage) {
    KX2_RUN_CHECK();
    KX2_REFUSE_WHILE_STREAMING();
    return Wrap(format7_->SetConfigurationByPercentage(pSettings, percentage));
}

}  // namespace Korvex2

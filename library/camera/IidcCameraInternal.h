// The camera implementation for cameras that follow the IIDC register model, the only kind the
// library builds: connects the object to one camera on one bus (attaching its interface to the
// ten blocks, taking GigE control, setting the 1394 stream speed) and disconnects it again.
#pragma once

#include <cstdint>
#include <memory>

#include "library/camera/CameraInternal.h"

namespace Korvex2 {

// ISO_CHANNEL / ISO_SPEED, offset from the command-register base: bits 25..24 hold the legacy
// speed, bit 15 selects the 1394b layout whose speed is in bits 2..0.
namespace IsoSpeedRegister {
constexpr uint32_t kOffset = 0x60C;
constexpr uint32_t kSpeedFieldsMask = 0xFCFFFFF8;
constexpr uint32_t kLegacyShift = 24;
constexpr uint32_t kOperationModeB = 0x8000;
}  // namespace IsoSpeedRegister

// GigE Vision control channel privilege register and its two values.
namespace GvcpControl {
constexpr uint32_t kPrivilegeRegister = 0x0A00;
constexpr uint32_t kControlAccess = 2;
constexpr uint32_t kRelease = 0;
}  // namespace GvcpControl

class IidcCameraInternal : public CameraInternal {
  public:
    // The start of the camera's initial register space (configuration ROM at 0xF0000400).
    static constexpr uint32_t kRegisterSpaceBase = 0xF0000000;
    // How often Connect looks the camera up again when it changed under the lookup.
    static constexpr int kConnectLookups = 3;

    IidcCameraInternal() = default;
    ~IidcCameraInternal() override;

    // Connects to the camera with that identifier, or to the first listed camera for null.
    // A connected object is disconnected first.
    Error Connect(const NRVGuid* pGuid) override;
    Error Disconnect() override;
    Error StartCapture(ImageEventCallback callback, void* pCallbackData) override;

    // Video modes and Format 7 custom image modes: the check, then one block operation with the
    // caller's arguments. Setting Format 7, and trying Format 7 settings (which switches the
    // camera's transmission off and on), are refused while the stream runs.
    Error IsVideoModeAndFrameRateSupported(VideoMode videoMode, FrameRate frameRate,
                                           bool* pSupported);
    Error GetVideoModeAndFrameRate(VideoMode* pVideoMode, FrameRate* pFrameRate);
    // Not refused while streaming: writes the camera's mode registers and leaves the stream's
    // settings as they are.
    Error SetVideoModeAndFrameRate(VideoMode videoMode, FrameRate frameRate);
    Error GetFormat7Info(Format7Info* pInfo, bool* pSupported);
    Error ValidateFormat7Settings(const Format7ImageSettings* pSettings, bool* pValid,
                                  Format7PacketInfo* pPacketInfo);
    Error GetFormat7Configuration(Format7ImageSettings* pSettings, unsigned* pPacketSize,
                                  float* pPercentage);
    Error SetFormat7ConfigurationByPacketSize(const Format7ImageSettings* pSettings,
                                              unsigned packetSize);
    Error SetFormat7ConfigurationByPercentage(const Format7ImageSettings* pSettings,
                                              float percentage);

    // The quadlet Connect writes back to ISO_CHANNEL / ISO_SPEED of a 1394 camera whose
    // fastest speed is `speed`, given the value read there.
    static uint32_t IsoSpeedValue(BusSpeed speed, uint32_t read);

  private:
    // StartCapture's steps from the mode read on, with the stream's turn held and the camera's
    // stream claimed.
    Error StartClaimedCapture(const Iso::Turn& turn, ImageEventCallback callback,
                              void* pCallbackData);
    // Disconnect's steps, inside the stream's turn.
    Error DisconnectInTurn(const Iso::Turn& turn);
    // The image geometry and packet size of the current mode, for StartCapture.
    Error ReadFormat7Shape(uint32_t* rows, uint32_t* cols, uint32_t* bitsPerPixel,
                           uint32_t* packetSize, PixelFormat* pixelFormat);
    Error ReadFixedModeShape(VideoMode videoMode, FrameRate frameRate, uint32_t* rows,
                             uint32_t* cols, uint32_t* bitsPerPixel, uint32_t* packetSize,
                             PixelFormat* pixelFormat);
    void TakeGigEControl(const std::shared_ptr<HardwareInterface>& interface);
    void WriteIsoSpeed(const std::shared_ptr<HardwareInterface>& interface);

    // Whether Connect asked this camera for GigE control; Disconnect releases it then.
    bool gigEControlRequested_ = false;
};

}  // namespace Korvex2

// The library's public camera object: a thin handle that owns one IIDC camera implementation
// and forwards every operation to it unchanged. Never copied: it owns its implementation.
#pragma once

#include <memory>

#include "library/blocks/DcamFormat.h"
#include "library/blocks/Format7.h"
#include "library/camera/CameraBase.h"

namespace Korvex2 {

class IidcCameraInternal;

// Thread safety: as the implementation allows (see CameraInternal); Camera itself keeps no
// state beyond its holder, written only by the constructor and the destructor.
class Camera : public CameraBase {
  public:
    // When the implementation cannot be allocated, the camera stays "not allocated" and every
    // operation answers type 10.
    Camera();
    // Disconnects a connected camera (stopping its stream and releasing GigE control).
    ~Camera() override;
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    Error Connect(const NRVGuid* pGuid) override;
    Error Disconnect() override;
    bool IsConnected() override;
    Error SetImageCallback(ImageEventCallback callback, void* pCallbackData) override;
    // Starts the stream of the camera's current mode. The callback, when given, runs on the
    // stream's own image-event thread, one image at a time, and may start, stop, disconnect or
    // destroy this camera or another one. What a stop waits for:
    // - StopCapture, Disconnect and the destructor, called on any other thread, return only once
    //   no callback of this camera runs or will run, whatever they answer (type 32 included), so
    //   the callback's data may be freed as soon as they return (unless a callback started the
    //   stream again meanwhile);
    // - called from inside an image callback (of this camera or another), they wait for no
    //   callback: no new callback of the stopped stream begins after they return, but one
    //   already running on its own thread may still finish.
    // So a callback must never wait for a lock that the thread stopping its stream holds
    // across the stop: that stop would wait for the callback, and the callback for the stop.
    Error StartCapture(ImageEventCallback callback, void* pCallbackData) override;
    Error RetrieveBuffer(Image* pImage) override;
    Error StopCapture() override;
    Error RetrievePartialBuffer(Image* pImage, unsigned bufferNumber) override;
    Error SetUserBuffers(unsigned char* ppMemBuffers, unsigned size, unsigned count) override;
    Error GetConfiguration(CameraConfiguration* pConfiguration) override;
    Error SetConfiguration(const CameraConfiguration* pConfiguration) override;
    Error GetCameraInfo(CameraInfo* pCameraInfo) override;
    Error GetPropertyInfo(PropertyInfo* pPropertyInfo) override;
    Error GetProperty(Property* pProperty) override;
    Error SetProperty(const Property* pProperty, bool broadcast) override;
    Error GetGpioPinDirection(unsigned pin, unsigned* pDirection) override;
    Error SetGpioPinDirection(unsigned pin, unsigned direction, bool broadcast) override;
    Error GetTriggerModeInfo(TriggerModeInfo* pTriggerModeInfo) override;
    Error GetTriggerMode(TriggerMode* pTriggerMode) override;
    Error SetTriggerMode(const TriggerMode* pTriggerMode, bool broadcast) override;
    Error FireSoftwareTrigger(bool broadcast) override;
    Error GetTriggerDelayInfo(PropertyInfo* pPropertyInfo) override;
    Error GetTriggerDelay(Property* pProperty) override;
    Error SetTriggerDelay(const Property* pProperty, bool broadcast) override;
    Error GetStrobeInfo(StrobeInfo* pStrobeInfo) override;
    Error GetStrobeControl(StrobeControl* pStrobeControl) override;
    Error SetStrobeControl(const StrobeControl* pStrobeControl, bool broadcast) override;
    Error GetLutInfo(LUTData* pData) override;
    Error GetLutBankInfo(unsigned bank, bool* pReadable, bool* pWritable) override;
    Error GetActiveLutBank(unsigned* pBank) override;
    Error SetActiveLutBank(unsigned bank) override;
    Error EnableLut(bool on) override;
    Error GetLutChannel(unsigned bank, unsigned channel, unsigned numEntries,
                        unsigned* pEntries) override;
    Error SetLutChannel(unsigned bank, unsigned channel, unsigned numEntries,
                        const unsigned* pEntries) override;
    Error GetMemoryChannel(unsigned* pCurrentChannel) override;
    Error SaveToMemoryChannel(unsigned channel) override;
    Error RestoreFromMemoryChannel(unsigned channel) override;
    Error GetMemoryChannelInfo(unsigned* pNumChannels) override;
    Error GetEmbeddedImageInfo(EmbeddedImageInfo* pInfo) override;
    Error SetEmbeddedImageInfo(const EmbeddedImageInfo* pInfo) override;
    Error WriteRegister(uint32_t address, uint32_t value, bool broadcast) override;
    Error ReadRegister(uint32_t address, uint32_t* pValue) override;
    Error WriteRegisterBlock(uint16_t addressHigh, uint32_t addressLow, const uint32_t* pBuffer,
                             uint32_t length) override;
    Error ReadRegisterBlock(uint16_t addressHigh, uint32_t addressLow, uint32_t* pBuffer,
                            uint32_t length) override;

    // The camera's own operations: IIDC video modes and Format 7 custom image modes.
    virtual Error IsVideoModeAndFrameRateSupported(VideoMode videoMode, FrameRate frameRate,
                                                   bool* pSupported);
    virtual Error GetVideoModeAndFrameRate(VideoMode* pVideoMode, FrameRate* pFrameRate);
    virtual Error SetVideoModeAndFrameRate(VideoMode videoMode, FrameRate frameRate);
    virtual Error GetFormat7Info(Format7Info* pInfo, bool* pSupported);
    virtual Error ValidateFormat7Settings(const Format7ImageSettings* pSettings, bool* pValid,
                                          Format7PacketInfo* pPacketInfo);
    virtual Error GetFormat7Configuration(Format7ImageSettings* pSettings, unsigned* pPacketSize,
                                          float* pPercentage);
    virtual Error SetFormat7ConfigurationByPercentage(const Format7ImageSettings* pSettings,
                                                      float percentage);
    virtual Error SetFormat7ConfigurationByPacketSize(const Format7ImageSettings* pSettings,
                                                      unsigned packetSize);

  private:
    struct Holder;
    IidcCameraInternal* implementation() const;
    static Error NotAllocated();

    std::unique_ptr<Holder> holder_;
};

}  // namespace Korvex2

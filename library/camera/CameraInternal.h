// The implementation behind every Camera: owns the camera's ten register blocks, keeps the
// connection state and the bus generation taken at Connect, and runs the connection and
// generation check before every operation that reaches the camera.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "library/blocks/CameraInfo.h"
#include "library/blocks/DcamFormat.h"
#include "library/blocks/Format7.h"
#include "library/blocks/Info.h"
#include "library/blocks/Iso.h"
#include "library/blocks/LUT.h"
#include "library/blocks/MemoryChannel.h"
#include "library/blocks/PropertyManager.h"
#include "library/blocks/Strobe.h"
#include "library/blocks/Trigger.h"
#include "library/camera/CameraConfiguration.h"
#include "library/camera/EmbeddedImageInfo.h"
#include "library/foundation/BayerTilePattern.h"
#include "library/foundation/Error.h"
#include "library/foundation/HardwareInterface.h"
#include "library/foundation/IOBase.h"
#include "library/foundation/Types.h"

namespace Korvex2 {

// Registers of this object's own operations, offsets from the IIDC command-register base.
namespace CameraRegister {
constexpr uint32_t kBayerTileMapping = 0x1040;
constexpr uint32_t kPioDirection = 0x11F8;
constexpr uint32_t kFrameInfo = 0x12F8;
}  // namespace CameraRegister

// Thread safety: any thread may call any operation; two operations on one object may run at
// once, each serialised only by the locks of the block it reaches. Connect and Disconnect are
// called by the owner, one at a time.
class CameraInternal {
  public:
    CameraInternal();
    virtual ~CameraInternal();
    CameraInternal(const CameraInternal&) = delete;
    CameraInternal& operator=(const CameraInternal&) = delete;

    virtual Error Connect(const NRVGuid* pGuid) = 0;
    virtual Error Disconnect() = 0;

    // The connected flag alone, without the check against the bus.
    bool IsConnected() const { return connected_.load(); }
    Error AttachInterface(std::shared_ptr<HardwareInterface> interface,
                          uint32_t commandRegisterBase, uint32_t registerSpaceBase);
    Error DetachInterface();
    void SetGeneration(int32_t generation);
    int32_t GetGeneration();
    // Generation first (type 20), then the connected flag (type 4).
    Error CheckConnection();

    // Properties, passed through unchanged after the check.
    Error GetPropertyInfo(PropertyInfo* pPropertyInfo);
    Error GetProperty(Property* pProperty);
    Error SetProperty(const Property* pProperty, bool broadcast);

    Error GetTriggerModeInfo(TriggerModeInfo* pTriggerModeInfo);
    Error GetTriggerMode(TriggerMode* pTriggerMode);
    Error SetTriggerMode(const TriggerMode* pTriggerMode, bool broadcast);
    Error FireSoftwareTrigger(bool broadcast);
    Error GetTriggerDelayInfo(PropertyInfo* pPropertyInfo);
    Error GetTriggerDelay(Property* pProperty);
    Error SetTriggerDelay(const Property* pProperty, bool broadcast);

    Error GetStrobeInfo(StrobeInfo* pStrobeInfo);
    Error GetStrobeControl(StrobeControl* pStrobeControl);
    Error SetStrobeControl(const StrobeControl* pStrobeControl, bool broadcast);

    // Quadlet registers: offsets from the command-register base.
    Error ReadRegister(uint32_t address, uint32_t* pValue);
    Error WriteRegister(uint32_t address, uint32_t value, bool broadcast);
    // Blocks: absolute 48-bit addresses (0xFFFF the register space, 0xD001 monitor memory).
    Error ReadRegisterBlock(uint16_t addressHigh, uint32_t addressLow, uint32_t* pBuffer,
                            uint32_t length);
    Error WriteRegisterBlock(uint16_t addressHigh, uint32_t addressLow, const uint32_t* pBuffer,
                             uint32_t length);

    Error GetLutInfo(LUTData* pData);
    Error GetLutBankInfo(unsigned bank, bool* pReadable, bool* pWritable);
    Error GetActiveLutBank(unsigned* pBank);
    Error SetActiveLutBank(unsigned bank);
    Error EnableLut(bool on);
    Error GetLutChannel(unsigned bank, unsigned channel, unsigned numEntries, unsigned* pEntries);
    Error SetLutChannel(unsigned bank, unsigned channel, unsigned numEntries,
                        const unsigned* pEntries);

    Error GetMemoryChannel(unsigned* pCurrentChannel);
    Error SaveToMemoryChannel(unsigned channel);
    Error RestoreFromMemoryChannel(unsigned channel);
    Error GetMemoryChannelInfo(unsigned* pNumChannels);

    // Starts the stream of the camera's current mode; the image callback, when given, runs on
    // the stream's image-event thread.
    virtual Error StartCapture(ImageEventCallback callback, void* pCallbackData) = 0;
    // A finished image (or the finished part of one, by notification) as a view of the stream's
    // buffer; waits as the stream's grab time-out says. Raw formats carry the camera's tile as
    // read now.
    Error RetrieveBuffer(Image* pImage);
    Error RetrievePartialBuffer(Image* pImage, unsigned bufferNumber);
    // Stops a running stream; type 32 when none runs. A failed connection check is the answer,
    // but the stream is stopped all the same. On a thread that delivers no image it then waits
    // until no image callback of this camera runs or will run, whatever it answered.
    Error StopCapture();

    // Stream settings, image callback and caller memory. The callback changes only while no
    // stream runs; the other settings take effect at the next start (the stream speed at once).
    Error SetImageCallback(ImageEventCallback callback, void* pCallbackData);
    Error SetUserBuffers(unsigned char* ppMemBuffers, unsigned size, unsigned count);
    // Fills every field but the reserved words; asyncBusSpeed comes back as Unspecified, the
    // interface keeping no readable value of it, so a record read here can be written back.
    Error GetConfiguration(CameraConfiguration* pConfiguration);
    // Writes each field that does not hold its leave-unchanged value; stops at the first failure.
    Error SetConfiguration(const CameraConfiguration* pConfiguration);

    Error GetCameraInfo(CameraInfo* pCameraInfo);
    // Never fails: an unreadable or unknown tile register reads as no colour filter.
    Error GetBayerTilePattern(BayerTilePattern* pPattern);
    Error GetGpioPinDirection(unsigned pin, unsigned* pDirection);
    Error SetGpioPinDirection(unsigned pin, unsigned direction, bool broadcast);
    Error GetEmbeddedImageInfo(EmbeddedImageInfo* pInfo);
    Error SetEmbeddedImageInfo(const EmbeddedImageInfo* pInfo);

  protected:
    // StopCapture's steps, inside the stream's turn that the caller holds; the stream block is
    // stopped whatever the connection check answers.
    Error StopCaptureInTurn(const Iso::Turn& turn);

    // Written by Connect and Disconnect only; atomic because every check reads them from the
    // caller's thread.
    std::atomic<bool> connected_{false};
    std::atomic<uint32_t> serialNumber_{0};

    std::mutex cameraMutex_;  // guards generation_
    int32_t generation_ = -1;

    // Written by Connect and Disconnect only (the owner's thread).
    uint32_t commandRegisterBase_ = 0;
    uint32_t registerSpaceBase_ = 0;
    CameraInfo cameraInfo_;

    // The ten blocks, in the order attach and detach visit them. Shared so the stream block
    // can hold a weak handle to itself while it streams.
    std::shared_ptr<IOBase> ioBase_;
    std::shared_ptr<PropertyManager> propertyManager_;
    std::shared_ptr<Format7> format7_;
    std::shared_ptr<Trigger> trigger_;
    std::shared_ptr<Strobe> strobe_;
    std::shared_ptr<DcamFormat> dcamFormat_;
    std::shared_ptr<Iso> iso_;
    std::shared_ptr<Info> info_;
    std::shared_ptr<Lut> lut_;
    std::shared_ptr<MemoryChannel> memoryChannel_;

  private:
    // The ten blocks as plain IOBase, in handle order.
    template <typename Visit>
    void ForEachBlock(Visit visit);
    void ReleaseBlocks();
};

}  // namespace Korvex2

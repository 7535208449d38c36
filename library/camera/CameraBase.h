// The interface of a camera object as applications and the C interface see it: connection, the
// stream and its settings, camera information, registers and register blocks, properties,
// trigger, strobe, look-up tables, memory channels, GPIO directions and embedded image
// information. Camera implements it.
#pragma once

#include <cstdint>

#include "library/blocks/CameraInfo.h"
#include "library/blocks/Iso.h"
#include "library/blocks/LUT.h"
#include "library/blocks/PropertyManager.h"
#include "library/blocks/Strobe.h"
#include "library/blocks/Trigger.h"
#include "library/camera/CameraConfiguration.h"
#include "library/camera/EmbeddedImageInfo.h"
#include "library/foundation/Error.h"
#include "library/foundation/Types.h"

namespace Korvex2 {

// A pure interface: every member except the destructor is pure virtual, so an object can only come
// from a class that overrides all of them. Each operation reports its outcome as an Error and
// hands results back through its pointer arguments.
class CameraBase {
  public:
    // Virtual so that deleting an implementation through a CameraBase pointer also runs that
    // implementation's own destructor.
    virtual ~CameraBase() {}

    virtual Error Connect(const NRVGuid* pGuid) = 0;
    virtual Error Disconnect() = 0;
    virtual bool IsConnected() = 0;
    virtual Error SetImageCallback(ImageEventCallback callback, void* pCallbackData) = 0;
    // The image callback and its data can be given here at start, as well as earlier through
    // SetImageCallback.
    virtual Error StartCapture(ImageEventCallback callback, void* pCallbackData) = 0;
    virtual Error RetrieveBuffer(Image* pImage) = 0;
    virtual Error StopCapture() = 0;
    virtual Error RetrievePartialBuffer(Image* pImage, unsigned bufferNumber) = 0;
    virtual Error SetUserBuffers(unsigned char* ppMemBuffers, unsigned size, unsigned count) = 0;
    virtual Error GetConfiguration(CameraConfiguration* pConfiguration) = 0;
    virtual Error SetConfiguration(const CameraConfiguration* pConfiguration) = 0;
    virtual Error GetCameraInfo(CameraInfo* pCameraInfo) = 0;
    virtual Error GetPropertyInfo(PropertyInfo* pPropertyInfo) = 0;
    virtual Error GetProperty(Property* pProperty) = 0;
    virtual Error SetProperty(const Property* pProperty, bool broadcast) = 0;
    virtual Error GetGpioPinDirection(unsigned pin, unsigned* pDirection) = 0;
    virtual Error SetGpioPinDirection(unsigned pin, unsigned direction, bool broadcast) = 0;
    virtual Error GetTriggerModeInfo(TriggerModeInfo* pTriggerModeInfo) = 0;
    virtual Error GetTriggerMode(TriggerMode* pTriggerMode) = 0;
    virtual Error SetTriggerMode(const TriggerMode* pTriggerMode, bool broadcast) = 0;
    virtual Error FireSoftwareTrigger(bool broadcast) = 0;
    virtual Error GetTriggerDelayInfo(PropertyInfo* pPropertyInfo) = 0;
    virtual Error GetTriggerDelay(Property* pProperty) = 0;
    virtual Error SetTriggerDelay(const Property* pProperty, bool broadcast) = 0;
    virtual Error GetStrobeInfo(StrobeInfo* pStrobeInfo) = 0;
    virtual Error GetStrobeControl(StrobeControl* pStrobeControl) = 0;
    virtual Error SetStrobeControl(const StrobeControl* pStrobeControl, bool broadcast) = 0;
    virtual Error GetLutInfo(LUTData* pData) = 0;
    // A bank's readability and writability come back through two separate out-pointers.
    virtual Error GetLutBankInfo(unsigned bank, bool* pReadable, bool* pWritable) = 0;
    virtual Error GetActiveLutBank(unsigned* pBank) = 0;
    virtual Error SetActiveLutBank(unsigned bank) = 0;
    virtual Error EnableLut(bool on) = 0;
    // pEntries is filled here, while SetLutChannel only reads it, as its const shows; numEntries
    // counts the elements of pEntries in both calls.
    virtual Error GetLutChannel(unsigned bank, unsigned channel, unsigned numEntries,
                                unsigned* pEntries) = 0;
    virtual Error SetLutChannel(unsigned bank, unsigned channel, unsigned numEntries,
                                const unsigned* pEntries) = 0;
    virtual Error GetMemoryChannel(unsigned* pCurrentChannel) = 0;
    virtual Error SaveToMemoryChannel(unsigned channel) = 0;
    virtual Error RestoreFromMemoryChannel(unsigned channel) = 0;
    virtual Error GetMemoryChannelInfo(unsigned* pNumChannels) = 0;
    virtual Error GetEmbeddedImageInfo(EmbeddedImageInfo* pInfo) = 0;
    virtual Error SetEmbeddedImageInfo(const EmbeddedImageInfo* pInfo) = 0;
    // Quadlet registers: offsets from the camera's command-register base.
    virtual Error WriteRegister(uint32_t address, uint32_t value, bool broadcast) = 0;
    // Reads one quadlet at the same kind of offset that WriteRegister takes, and stores it in
    // *pValue.
    virtual Error ReadRegister(uint32_t address, uint32_t* pValue) = 0;
    // Blocks: absolute 48-bit addresses, lengths in quadlets.
    virtual Error WriteRegisterBlock(uint16_t addressHigh, uint32_t addressLow,
                                     const uint32_t* pBuffer, uint32_t length) = 0;
    // The 48-bit address is addressHigh placed above addressLow: high 0xFFFF with low 0xF0000000
    // names 0xFFFFF0000000. length counts uint32_t words, so pBuffer must hold length of them,
    // which is 4·length bytes.
    virtual Error ReadRegisterBlock(uint16_t addressHigh, uint32_t addressLow, uint32_t* pBuffer,
                                    uint32_t length) = 0;
};

}  // namespace Korvex2

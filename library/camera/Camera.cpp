// Public camera object: allocation of the implementation and the forwards to it.
#include "library/camera/Camera.h"

#include <new>

#include "library/camera/IidcCameraInternal.h"

namespace Korvex2 {

static const char* const kErrorModule = "Camera";

// The implementation is shared only so that its stream block can hand out weak handles; nothing
// else takes a share, so it lives exactly as long as its Camera.
struct Camera::Holder {
    std::shared_ptr<IidcCameraInternal> implementation;
};

// Two allocations happen here, and only std::bad_alloc is caught. If the holder cannot be
// allocated, holder_ stays null. If the implementation cannot be allocated, a holder exists with
// an empty pointer. implementation() treats both cases the same, so the forwards below need no
// other check.
Camera::Camera() {
    try {
        // The holder is allocated first so that the implementation's share has somewhere to live.
        // If make_shared then throws, holder_ is already set but holds an empty pointer.
        holder_ = std::make_unique<Holder>();
        holder_->implementation = std::make_shared<IidcCameraInternal>();
    } catch (const std::bad_alloc&) {
        // Left without an implementation: every operation reports it.
    }
}

// The implementation is released before the holder that contains it. When the holder's pointer is
// the only share, its destructor runs at this point.
Camera::~Camera() {
    // The test covers a camera whose constructor failed to allocate the holder itself.
    if (holder_) holder_->implementation.reset();
    holder_.reset();
}

// Returns null in both not-allocated cases. The result is a plain pointer, not a share, so it
// stays valid only while this Camera and its holder exist. The pointer changes only in the
// constructor and destructor, so every call between them sees the same pointer.
IidcCameraInternal* Camera::implementation() const {
    return holder_ ? holder_->implementation.get() : nullptr;
}

// This is the single error that every forward returns when there is no implementation. Callers can
// tell "never allocated" apart from the implementation's own failures.
Error Camera::NotAllocated() {
    return KX2_ERROR(ErrorType::MemoryAllocationFailed, "Camera object is not allocated.");
}

// Every forward follows this pattern: read the pointer once, return NotAllocated if it is null,
// and otherwise return the implementation's Error unchanged. Arguments, pGuid included, are not
// checked here, so any null or range checks belong to the implementation.
Error Camera::Connect(const NRVGuid* pGuid) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->Connect(pGuid);
}

Error Camera::Disconnect() {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->Disconnect();
}

// This method has no Error to carry the allocation failure, so a camera without an implementation
// simply answers false. The two implementation() calls return the same pointer.
bool Camera::IsConnected() {
    return implementation() != nullptr && implementation()->IsConnected();
}

// The callback and its data reach the implementation untouched. The rules on which thread runs the
// callback, and on what a later stop waits for, are the ones described on the declaration.
Error Camera::StartCapture(ImageEventCallback callback, void* pCallbackData) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->StartCapture(callback, pCallbackData);
}

Error Camera::RetrieveBuffer(Image* pImage) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->RetrieveBuffer(pImage);
}

// bufferNumber is not range-checked here.
Error Camera::RetrievePartialBuffer(Image* pImage, unsigned bufferNumber) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->RetrievePartialBuffer(pImage, bufferNumber);
}

Error Camera::StopCapture() {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->StopCapture();
}

// --- Stream settings, image callback, caller memory ---------------------------------------

Error Camera::SetImageCallback(ImageEventCallback callback, void* pCallbackData) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->SetImageCallback(callback, pCallbackData);
}

// The caller's memory pointer, buffer size and buffer count are handed on as given. This layer
// checks neither that the memory exists nor that size and count agree with it.
Error Camera::SetUserBuffers(unsigned char* ppMemBuffers, unsigned size, unsigned count) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->SetUserBuffers(ppMemBuffers, size, count);
}

Error Camera::GetConfiguration(CameraConfiguration* pConfiguration) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetConfiguration(pConfiguration);
}

Error Camera::SetConfiguration(const CameraConfiguration* pConfiguration) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->SetConfiguration(pConfiguration);
}

Error Camera::GetCameraInfo(CameraInfo* pCameraInfo) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetCameraInfo(pCameraInfo);
}

Error Camera::GetPropertyInfo(PropertyInfo* pPropertyInfo) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetPropertyInfo(pPropertyInfo);
}

Error Camera::GetProperty(Property* pProperty) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetProperty(pProperty);
}

// The broadcast flag here, and in the other setters and FireSoftwareTrigger, is forwarded
// unchanged. What it does is decided by the implementation alone.
Error Camera::SetProperty(const Property* pProperty, bool broadcast) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->SetProperty(pProperty, broadcast);
}

Error Camera::GetGpioPinDirection(unsigned pin, unsigned* pDirection) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetGpioPinDirection(pin, pDirection);
}

Error Camera::SetGpioPinDirection(unsigned pin, unsigned direction, bool broadcast) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->SetGpioPinDirection(pin, direction, broadcast);
}

Error Camera::GetTriggerModeInfo(TriggerModeInfo* pTriggerModeInfo) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetTriggerModeInfo(pTriggerModeInfo);
}

Error Camera::GetTriggerMode(TriggerMode* pTriggerMode) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetTriggerMode(pTriggerMode);
}

Error Camera::SetTriggerMode(const TriggerMode* pTriggerMode, bool broadcast) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->SetTriggerMode(pTriggerMode, broadcast);
}

Error Camera::FireSoftwareTrigger(bool broadcast) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->FireSoftwareTrigger(broadcast);
}

Error Camera::GetTriggerDelayInfo(PropertyInfo* pPropertyInfo) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetTriggerDelayInfo(pPropertyInfo);
}

Error Camera::GetTriggerDelay(Property* pProperty) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetTriggerDelay(pProperty);
}

Error Camera::SetTriggerDelay(const Property* pProperty, bool broadcast) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->SetTriggerDelay(pProperty, broadcast);
}

Error Camera::GetStrobeInfo(StrobeInfo* pStrobeInfo) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetStrobeInfo(pStrobeInfo);
}

Error Camera::GetStrobeControl(StrobeControl* pStrobeControl) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetStrobeControl(pStrobeControl);
}

Error Camera::SetStrobeControl(const StrobeControl* pStrobeControl, bool broadcast) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->SetStrobeControl(pStrobeControl, broadcast);
}

Error Camera::GetLutInfo(LUTData* pData) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetLutInfo(pData);
}

Error Camera::GetLutBankInfo(unsigned bank, bool* pReadable, bool* pWritable) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetLutBankInfo(bank, pReadable, pWritable);
}

Error Camera::GetActiveLutBank(unsigned* pBank) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetActiveLutBank(pBank);
}

Error Camera::SetActiveLutBank(unsigned bank) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->SetActiveLutBank(bank);
}

Error Camera::EnableLut(bool on) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->EnableLut(on);
}

// pEntries is expected to hold numEntries values. Nothing here checks the count against the buffer
// before the implementation fills it.
Error Camera::GetLutChannel(unsigned bank, unsigned channel, unsigned numEntries,
                            unsigned* pEntries) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetLutChannel(bank, channel, numEntries, pEntries);
}

// The same applies to writes: numEntries is trusted to describe how many values pEntries points
// to.
Error Camera::SetLutChannel(unsigned bank, unsigned channel, unsigned numEntries,
                            const unsigned* pEntries) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->SetLutChannel(bank, channel, numEntries, pEntries);
}

Error Camera::GetMemoryChannel(unsigned* pCurrentChannel) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetMemoryChannel(pCurrentChannel);
}

// Channel numbers are not checked against the count that GetMemoryChannelInfo reports. An
// out-of-range channel is answered by the implementation.
Error Camera::SaveToMemoryChannel(unsigned channel) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->SaveToMemoryChannel(channel);
}

Error Camera::RestoreFromMemoryChannel(unsigned channel) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->RestoreFromMemoryChannel(channel);
}

Error Camera::GetMemoryChannelInfo(unsigned* pNumChannels) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetMemoryChannelInfo(pNumChannels);
}

Error Camera::GetEmbeddedImageInfo(EmbeddedImageInfo* pInfo) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetEmbeddedImageInfo(pInfo);
}

Error Camera::SetEmbeddedImageInfo(const EmbeddedImageInfo* pInfo) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->SetEmbeddedImageInfo(pInfo);
}

// The register address and value travel as raw 32-bit words, and no address range is enforced at
// this layer.
Error Camera::WriteRegister(uint32_t address, uint32_t value, bool broadcast) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->WriteRegister(address, value, broadcast);
}

Error Camera::ReadRegister(uint32_t address, uint32_t* pValue) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->ReadRegister(address, pValue);
}

// The block address is split into a 16-bit high part and a 32-bit low part, both passed through as
// given. length and pBuffer are not checked against each other here.
Error Camera::WriteRegisterBlock(uint16_t addressHigh, uint32_t addressLow, const uint32_t* pBuffer,
                                 uint32_t length) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->WriteRegisterBlock(addressHigh, addressLow, pBuffer, length);
}

Error Camera::ReadRegisterBlock(uint16_t addressHigh, uint32_t addressLow, uint32_t* pBuffer,
                                uint32_t length) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->ReadRegisterBlock(addressHigh, addressLow, pBuffer, length);
}
// --- Video modes and Format 7 ----------------------------------------------------------

Error Camera::IsVideoModeAndFrameRateSupported(VideoMode videoMode, FrameRate frameRate,
                                               bool* pSupported) {
    // From here on, the methods are the camera's own virtual operations rather than overrides of
    // CameraBase, but they keep the same null check and forwarding.
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->IsVideoModeAndFrameRateSupported(videoMode, frameRate, pSupported);
}

Error Camera::GetVideoModeAndFrameRate(VideoMode* pVideoMode, FrameRate* pFrameRate) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetVideoModeAndFrameRate(pVideoMode, pFrameRate);
}

Error Camera::SetVideoModeAndFrameRate(VideoMode videoMode, FrameRate frameRate) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->SetVideoModeAndFrameRate(videoMode, frameRate);
}

Error Camera::GetFormat7Info(Format7Info* pInfo, bool* pSupported) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetFormat7Info(pInfo, pSupported);
}

// pValid and pPacketInfo are outputs filled by the implementation. This layer reads none of them.
Error Camera::ValidateFormat7Settings(const Format7ImageSettings* pSettings, bool* pValid,
                                      Format7PacketInfo* pPacketInfo) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->ValidateFormat7Settings(pSettings, pValid, pPacketInfo);
}

// All three output pointers go to the implementation without any null checks here.
Error Camera::GetFormat7Configuration(Format7ImageSettings* pSettings, unsigned* pPacketSize,
                                      float* pPercentage) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->GetFormat7Configuration(pSettings, pPacketSize, pPercentage);
}

// The Format 7 settings can be applied in two ways: by a percentage here, or by an explicit packet
// size in the next method. Each is forwarded unchanged, and the implementation decides how the
// value maps onto the packet.
Error Camera::SetFormat7ConfigurationByPercentage(const Format7ImageSettings* pSettings,
                                                  float percentage) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->SetFormat7ConfigurationByPercentage(pSettings, percentage);
}

Error Camera::SetFormat7ConfigurationByPacketSize(const Format7ImageSettings* pSettings,
                                                  unsigned packetSize) {
    IidcCameraInternal* impl = implementation();
    if (impl == nullptr) return NotAllocated();
    return impl->SetFormat7ConfigurationByPacketSize(pSettings, packetSize);
}

}  // namespace Korvex2

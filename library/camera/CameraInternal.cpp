// Camera implementation base: the ten blocks, attach and detach, the connection and generation
// check and the operations that forward to one block each (properties, trigger, strobe,
// registers, look-up tables, memory channels), plus stopping the stream and the operations
// with logic of their own on single registers (camera information, Bayer tile, GPIO pin
// directions, embedded image information).
#include "library/camera/CameraInternal.h"

#include "library/camera/BusMaster.h"

namespace Korvex2 {

static const char* const kErrorModule = "CameraInternal";

namespace {

// The Bayer tile register holds four ASCII letters, most significant byte first.
struct TileCode {
    // The four letters are packed into one register word, and the whole word is compared against
    // the value read.
    uint32_t letters;
    BayerTilePattern pattern;
};
// Each entry's word is distinct, so at most one entry matches any register value.
constexpr TileCode kTileCodes[] = {
    {0x52474742, BayerTilePattern::RGGB},  // "RGGB"
    {0x47524247, BayerTilePattern::GRBG},  // "GRBG"
    {0x47425247, BayerTilePattern::GBRG},  // "GBRG"
    {0x42474752, BayerTilePattern::BGGR},  // "BGGR"
};

// Pins run from 0 to 31, with one bit each in the 32-bit direction register.
constexpr unsigned kHighestPin = 31;
// Bit 31 switches embedding on; bits 0..9 select the entries.
constexpr uint32_t kFrameInfoProbe = 0x800003FF;

// Pin 0 maps to the most significant bit: pin 0 gives 1u << 31 = 0x80000000, and pin 31 gives 1u
// << 0 = 1. Callers must check pin ≤ kHighestPin first, because a larger pin would make the
// unsigned shift count wrap.
uint32_t PinMask(unsigned pin) { return 1u << (kHighestPin - pin); }

// Step 1 of every forwarded operation: the check's failure is handed on with the check's
// error as cause.
#define KX2_RUN_CHECK()                         \
    do {                                        \
        Error checkError_ = CheckConnection();  \
        if (checkError_ != ErrorType::Ok) {     \
            return KX2_ERROR_PASS(checkError_); \
        }                                       \
    } while (0)

// The wrap shape: the lower error's type and description, with it as cause.
Error Wrap(const Error& lower) {
    // An Ok result passes through as it stands, so a success gains no cause chain.
    if (lower == ErrorType::Ok) return lower;
    return KX2_ERROR_PASS(lower);
}

}  // namespace

// Each of the ten blocks is created here, before any member can use it.
CameraInternal::CameraInternal()
    : ioBase_(std::make_shared<IOBase>()),
      propertyManager_(std::make_shared<PropertyManager>()),
      format7_(std::make_shared<Format7>()),
      trigger_(std::make_shared<Trigger>()),
      strobe_(std::make_shared<Strobe>()),
      dcamFormat_(std::make_shared<DcamFormat>()),
      iso_(std::make_shared<Iso>()),
      info_(std::make_shared<Info>()),
      lut_(std::make_shared<Lut>()),
      memoryChannel_(std::make_shared<MemoryChannel>()) {
    // Held for the object's whole life, so the checks below never create a bus master.
    Singleton<BusMaster>::AcquireInstance();
}

CameraInternal::~CameraInternal() {
    // The blocks go first, in handle order, and only then the bus master, which may be
    // destroyed with this last reference.
    ReleaseBlocks();
    Singleton<BusMaster>::ReleaseInstance();
}

// Each reset drops only this object's handle; a block whose shared handle is also held elsewhere
// outlives this call.
void CameraInternal::ReleaseBlocks() {
    ioBase_.reset();
    propertyManager_.reset();
    format7_.reset();
    trigger_.reset();
    strobe_.reset();
    dcamFormat_.reset();
    iso_.reset();
    info_.reset();
    lut_.reset();
    memoryChannel_.reset();
}

template <typename Visit>
void CameraInternal::ForEachBlock(Visit visit) {
    // The raw pointers are taken from the shared handles on each call, so the blocks must still be
    // held. Every member type converts implicitly to IOBase*, which is what lets one loop visit
    // all ten.
    IOBase* const blocks[] = {ioBase_.get(), propertyManager_.get(), format7_.get(), trigger_.get(),
                              strobe_.get(), dcamFormat_.get(),      iso_.get(),     info_.get(),
                              lut_.get(),    memoryChannel_.get()};
    // The visiting order is the same as the member declarations and ReleaseBlocks.
    for (IOBase* block : blocks) visit(block);
}

Error CameraInternal::AttachInterface(std::shared_ptr<HardwareInterface> interface,
                                      uint32_t commandRegisterBase, uint32_t registerSpaceBase) {
    ForEachBlock([&](IOBase* block) {
        // Every block receives the same interface and the same two base addresses.
        block->AttachInterface(interface, commandRegisterBase, registerSpaceBase);
    });
    // The blocks' results are not looked at, so attach always answers Ok.
    return ErrorOk();
}

Error CameraInternal::DetachInterface() {
    ForEachBlock([](IOBase* block) { block->DetachInterface(); });
    return ErrorOk();
}

// The write is made under cameraMutex_ so that it pairs with the locked read in GetGeneration,
// which every check goes through.
void CameraInternal::SetGeneration(int32_t generation) {
    std::lock_guard<std::mutex> lock(cameraMutex_);
    generation_ = generation;
}

int32_t CameraInternal::GetGeneration() {
    std::lock_guard<std::mutex> lock(cameraMutex_);
    return generation_;
}

Error CameraInternal::CheckConnection() {
    // This is a short-lived reference on top of the one the constructor holds, so the bus master
    // exists for the length of this call.
    BusMaster* busMaster = Singleton<BusMaster>::AcquireInstance();
    // The bus reports the generation for this camera's serial number, which is loaded atomically.
    const int32_t busGeneration = busMaster->GetGeneration(serialNumber_.load());
    const int32_t ownGeneration = GetGeneration();
    Singleton<BusMaster>::ReleaseInstance();
    // Generation is compared before the connected flag. So a disconnected object whose stored
    // generation differs from the bus's reports InvalidGeneration rather than NotConnected.
    if (busGeneration != ownGeneration) {
        return KX2_ERROR(ErrorType::InvalidGeneration, "Generation count is incorrect.");
    }
    if (!connected_.load()) {
        return KX2_ERROR(ErrorType::NotConnected, "Camera object is not connected to a camera.");
    }
    return ErrorOk();
}

// --- Properties: pass-through ---------------------------------------------------------------

Error CameraInternal::GetPropertyInfo(PropertyInfo* pPropertyInfo) {
    // Unlike the other forwarders, the property members return the block's result bare, without
    // the extra cause layer that Wrap adds.
    KX2_RUN_CHECK();
    return propertyManager_->GetPropertyInfo(pPropertyInfo);
}

Error CameraInternal::GetProperty(Property* pProperty) {
    KX2_RUN_CHECK();
    return propertyManager_->GetProperty(pProperty);
}

Error CameraInternal::SetProperty(const Property* pProperty, bool broadcast) {
    KX2_RUN_CHECK();
    return propertyManager_->SetProperty(pProperty, broadcast);
}

// --- Trigger ------------------------------------------------------------------------------

Error CameraInternal::GetTriggerModeInfo(TriggerModeInfo* pTriggerModeInfo) {
    KX2_RUN_CHECK();
    // Wrap adds one layer: a failure from the trigger block comes back with the same type and
    // description, and with the block's error as its cause.
    return Wrap(trigger_->GetTriggerModeInfo(pTriggerModeInfo));
}

Error CameraInternal::GetTriggerMode(TriggerMode* pTriggerMode) {
    KX2_RUN_CHECK();
    return Wrap(trigger_->GetTriggerMode(pTriggerMode));
}

Error CameraInternal::SetTriggerMode(const TriggerMode* pTriggerMode, bool broadcast) {
    KX2_RUN_CHECK();
    return Wrap(trigger_->SetTriggerMode(pTriggerMode, broadcast));
}

Error CameraInternal::FireSoftwareTrigger(bool broadcast) {
    KX2_RUN_CHECK();
    // The software trigger is handed to the trigger block's write, with broadcast passed on
    // unchanged.
    return Wrap(trigger_->WriteSoftwareTrigger(broadcast));
}

// Trigger delay is the property of type 15; the property members run the check once more.
Error CameraInternal::GetTriggerDelayInfo(PropertyInfo* pPropertyInfo) {
    KX2_RUN_CHECK();
    // The caller's record is stamped with the trigger-delay type before the lookup, so whatever
    // type it held is replaced and stays replaced after return. A null record goes on to
    // GetPropertyInfo.
    if (pPropertyInfo != nullptr) pPropertyInfo->type = PropertyType::TriggerDelay;
    // This calls this object's own member, so the check runs a second time; a failure there
    // arrives wrapped twice, once there and once here.
    return Wrap(GetPropertyInfo(pPropertyInfo));
}

Error CameraInternal::GetTriggerDelay(Property* pProperty) {
    KX2_RUN_CHECK();
    if (pProperty != nullptr) pProperty->type = PropertyType::TriggerDelay;
    return Wrap(GetProperty(pProperty));
}

Error CameraInternal::SetTriggerDelay(const Property* pProperty, bool broadcast) {
    KX2_RUN_CHECK();
    // A null pointer is not copied but handed on as null, so the property block gives its own
    // answer for it.
    if (pProperty == nullptr) return Wrap(SetProperty(nullptr, broadcast));
    // A copy is made because the caller's record is const; only the copy's type is changed to
    // trigger delay.
    Property delay = *pProperty;
    delay.type = PropertyType::TriggerDelay;
    return Wrap(SetProperty(&delay, broadcast));
}

// --- Strobe -------------------------------------------------------------------------------

Error CameraInternal::GetStrobeInfo(StrobeInfo* pStrobeInfo) {
    KX2_RUN_CHECK();
    return Wrap(strobe_->GetStrobeInfo(pStrobeInfo));
}

Error CameraInternal::GetStrobeControl(StrobeControl* pStrobeControl) {
    KX2_RUN_CHECK();
    return Wrap(strobe_->GetStrobeControl(pStrobeControl));
}

Error CameraInternal::SetStrobeControl(const StrobeControl* pStrobeControl, bool broadcast) {
    KX2_RUN_CHECK();
    return Wrap(strobe_->SetStrobeControl(pStrobeControl, broadcast));
}

// --- Registers ----------------------------------------------------------------------------

Error CameraInternal::ReadRegister(uint32_t address, uint32_t* pValue) {
    KX2_RUN_CHECK();
    // Addresses are offsets from the command-register base given at attach.
    return Wrap(ioBase_->ReadRegister(address, pValue));
}

Error CameraInternal::WriteRegister(uint32_t address, uint32_t value, bool broadcast) {
    KX2_RUN_CHECK();
    return Wrap(ioBase_->WriteRegister(address, value, broadcast));
}

Error CameraInternal::ReadRegisterBlock(uint16_t addressHigh, uint32_t addressLow,
                                        uint32_t* pBuffer, uint32_t length) {
    KX2_RUN_CHECK();
    // The 48-bit address in two parts and the length in quadlets go straight to the register
    // block.
    return Wrap(ioBase_->ReadRegisterBlock(addressHigh, addressLow, pBuffer, length));
}

Error CameraInternal::WriteRegisterBlock(uint16_t addressHigh, uint32_t addressLow,
                                         const uint32_t* pBuffer, uint32_t length) {
    KX2_RUN_CHECK();
    return Wrap(ioBase_->WriteRegisterBlock(addressHigh, addressLow, pBuffer, length));
}

// --- Look-up tables -----------------------------------------------------------------------

Error CameraInternal::GetLutInfo(LUTData* pData) {
    KX2_RUN_CHECK();
    return Wrap(lut_->GetLutData(pData));
}

Error CameraInternal::GetLutBankInfo(unsigned bank, bool* pReadable, bool* pWritable) {
    KX2_RUN_CHECK();
    // This layer checks no bank number or pointer; the look-up-table block receives them as given.
    return Wrap(lut_->GetBankStatus(bank, pReadable, pWritable));
}

Error CameraInternal::GetActiveLutBank(unsigned* pBank) {
    KX2_RUN_CHECK();
    return Wrap(lut_->GetActiveBank(pBank));
}

Error CameraInternal::SetActiveLutBank(unsigned bank) {
    KX2_RUN_CHECK();
    return Wrap(lut_->SetActiveBank(bank));
}

Error CameraInternal::EnableLut(bool on) {
    KX2_RUN_CHECK();
    return Wrap(lut_->EnableLut(on));
}

Error CameraInternal::GetLutChannel(unsigned bank, unsigned channel, unsigned numEntries,
                                    unsigned* pEntries) {
    KX2_RUN_CHECK();
    return Wrap(lut_->ReadChannel(bank, channel, numEntries, pEntries));
}

Error CameraInternal::SetLutChannel(unsigned bank, unsigned channel, unsigned numEntries,
                                    const unsigned* pEntries) {
    KX2_RUN_CHECK();
    return Wrap(lut_->WriteChannel(bank, channel, numEntries, pEntries));
}

// --- Memory channels ----------------------------------------------------------------------

Error CameraInternal::GetMemoryChannel(unsigned* pCurrentChannel) {
    KX2_RUN_CHECK();
    return Wrap(memoryChannel_->GetCurrentChannel(pCurrentChannel));
}

Error CameraInternal::SaveToMemoryChannel(unsigned channel) {
    KX2_RUN_CHECK();
    return Wrap(memoryChannel_->SaveToChannel(channel));
}

Error CameraInternal::RestoreFromMemoryChannel(unsigned channel) {
    KX2_RUN_CHECK();
    // Restoring is done by making the given channel the current one in the memory-channel block.
    return Wrap(memoryChannel_->SetCurrentChannel(channel));
}

Error CameraInternal::GetMemoryChannelInfo(unsigned* pNumChannels) {
    KX2_RUN_CHECK();
    return Wrap(memoryChannel_->GetNumChannels(pNumChannels));
}

// --- Stream -------------------------------------------------------------------------------

Error CameraInternal::StopCapture() {
    // The answer is the one StopCaptureInTurn gives; the drain that follows does not change it.
    return iso_->InTurnThenDrain([this](const Iso::Turn& turn) { return StopCaptureInTurn(turn); });
}

Error CameraInternal::StopCaptureInTurn(const Iso::Turn& turn) {
    // The check is made here, rather than through the macro, because a failure must still reach
    // the stream stop below.
    Error checkError = CheckConnection();
    if (checkError != ErrorType::Ok) {
        // The check's failure is the answer, but the stream block is stopped all the same. The
        // check fails when the bus generation moved (another camera with the same serial number
        // came or went, or this camera's departure is under way); the stream, left running,
        // would go on delivering after a stop whose caller may then free the callback's data.
        // An interface the bus master closed has stopped its stream already and is not touched.
        iso_->StopIsoStream(turn);
        // The stop's own result is dropped here; the check's failure is what the caller sees.
        return KX2_ERROR_PASS(checkError);
    }
    // When no stream is running, the call reports IsochNotStarted and stops nothing.
    if (!iso_->IsStreaming()) {
        return KX2_ERROR(ErrorType::IsochNotStarted, "Isoch has not been started.");
    }
    Error error = iso_->StopIsoStream(turn);
    if (error != ErrorType::Ok) {
        // A failed stop becomes IsochStopFailed, with the block's error kept as its cause.
        return KX2_ERROR_CAUSE(ErrorType::IsochStopFailed, error, "Error stopping stream.");
    }
    return ErrorOk();
}

// --- Camera information, tile, GPIO, embedded information ---------------------------------

Error CameraInternal::GetCameraInfo(CameraInfo* pCameraInfo) {
    // The null test comes before the connection check, so a null record gives InvalidParameter
    // even when the camera is disconnected.
    if (pCameraInfo == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid camera info parameter.");
    }
    KX2_RUN_CHECK();
    Error error = info_->GetCameraInfo(pCameraInfo);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    BayerTilePattern pattern = BayerTilePattern::None;
    // The tile result is not checked: GetBayerTilePattern answers Ok for any non-null pointer, and
    // an unreadable register leaves None.
    GetBayerTilePattern(&pattern);
    pCameraInfo->bayerTilePattern = pattern;
    return ErrorOk();
}

Error CameraInternal::GetBayerTilePattern(BayerTilePattern* pPattern) {
    if (pPattern == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid Bayer tile parameter.");
    }
    BayerTilePattern pattern = BayerTilePattern::None;
    uint32_t letters = 0;
    // ReadRegister runs the connection check again, and any failure, of the check or of the read,
    // leaves the pattern as None. A register word that matches none of the four entries also gives
    // None.
    if (ReadRegister(CameraRegister::kBayerTileMapping, &letters) == ErrorType::Ok) {
        for (const TileCode& code : kTileCodes) {
            // There is no break; because the table's words are distinct, the only match is the one
            // that sticks.
            if (code.letters == letters) pattern = code.pattern;
        }
    }
    *pPattern = pattern;
    return ErrorOk();
}

Error CameraInternal::GetGpioPinDirection(unsigned pin, unsigned* pDirection) {
    KX2_RUN_CHECK();
    // Here the connection check comes before the argument checks, so a disconnected camera reports
    // its connection error even for pin 40.
    if (pin > kHighestPin) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid GPIO pin value.");
    }
    if (pDirection == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid GPIO direction parameter.");
    }
    uint32_t value = 0;
    // The read goes through this object's ReadRegister, so the check runs again, and any failure
    // becomes the cause of RegisterReadFailed.
    Error error = ReadRegister(CameraRegister::kPioDirection, &value);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to read PIO direction register.");
    }
    *pDirection = (value & PinMask(pin)) != 0 ? 1 : 0;
    return ErrorOk();
}

Error CameraInternal::SetGpioPinDirection(unsigned pin, unsigned direction, bool broadcast) {
    KX2_RUN_CHECK();
    if (pin > kHighestPin) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid GPIO pin value.");
    }
    if (direction > 1) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid direction value for GPIO pin.");
    }
    uint32_t value = 0;
    Error error = ReadRegister(CameraRegister::kPioDirection, &value);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to read PIO direction register.");
    }
    // This is a read-modify-write of the whole register, and only this pin's bit changes. For
    // example, pin 2 with direction 1 on a read of 0x00000000 gives 0x20000000, and direction 0 on
    // 0xFFFFFFFF gives 0xDFFFFFFF.
    value = direction == 1 ? (value | PinMask(pin)) : (value & ~PinMask(pin));
    // broadcast applies to the write only; the value written was read from this camera.
    error = WriteRegister(CameraRegister::kPioDirection, value, broadcast);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Failed to write PIO direction register.");
    }
    return ErrorOk();
}

Error CameraInternal::GetEmbeddedImageInfo(EmbeddedImageInfo* pInfo) {
    KX2_RUN_CHECK();
    if (pInfo == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter,
                         "Invalid embedded image information parameter.");
    }
    // The current enable bits are read first, both to report onOff and to be put back after the
    // probe.
    uint32_t current = 0;
    Error error = ReadRegister(CameraRegister::kFrameInfo, &current);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    // Bit i of the register is entry i's on flag. These flags are written into pInfo before the
    // probe, so a later failure leaves them filled.
    for (unsigned i = 0; i < EmbeddedImageInfo::kNumEntries; ++i) {
        pInfo->entries[i].onOff = (current >> i) & 1u;
    }
    // The probe asks for every entry; the bits the camera keeps set when read back are the entries
    // it supports.
    error = WriteRegister(CameraRegister::kFrameInfo, kFrameInfoProbe, false);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    // From here on the camera holds the probe value: whatever the probe read gives, the
    // setting found is put back, or every later image would carry all ten values.
    uint32_t probed = 0;
    Error probeError = ReadRegister(CameraRegister::kFrameInfo, &probed);
    // The restore runs even when the probe read failed, and before either error is returned.
    Error restoreError = WriteRegister(CameraRegister::kFrameInfo, current, false);
    // When both the probe read and the restore fail, the probe read's failure is the one reported.
    if (probeError != ErrorType::Ok) return KX2_ERROR_PASS(probeError);
    if (restoreError != ErrorType::Ok) return KX2_ERROR_PASS(restoreError);
    for (unsigned i = 0; i < EmbeddedImageInfo::kNumEntries; ++i) {
        pInfo->entries[i].available = (probed >> i) & 1u;
    }
    return ErrorOk();
}

Error CameraInternal::SetEmbeddedImageInfo(const EmbeddedImageInfo* pInfo) {
    KX2_RUN_CHECK();
    if (pInfo == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter,
                         "Invalid embedded image information parameter.");
    }
    // Because this is a read-modify-write, register bits from kNumEntries upward, bit 31 among
    // them, keep what the camera held.
    uint32_t value = 0;
    Error error = ReadRegister(CameraRegister::kFrameInfo, &value);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    // For example, a read of 0x80000001 with entry 0 off, entry 2 on and the others off clears bit
    // 0 and sets bit 2, giving 0x80000004 to write.
    for (unsigned i = 0; i < EmbeddedImageInfo::kNumEntries; ++i) {
        if (pInfo->entries[i].onOff) {
            value |= 1u << i;
        } else {
            value &= ~(1u << i);
        }
    }
    // Written with broadcast false, to this camera only.
    error = WriteRegister(CameraRegister::kFrameInfo, value, false);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    return ErrorOk();
}

}  // namespace Korvex2

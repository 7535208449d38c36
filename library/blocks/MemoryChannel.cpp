// Memory channels: channel count and bounds, loading a channel, and the save handshake on
// MEMORY_SAVE.
#include "library/blocks/MemoryChannel.h"

#include <chrono>
#include <thread>

namespace Korvex2 {

static const char* const kErrorModule = "MemoryChannel";

namespace {
// Both channel registers keep the channel number in bits 31-28, so a channel is shifted by 28 to
// write it or to read it back.
constexpr int kChannelShift = 28;
// Bits 3-0 of the basic function inquiry register give the channel count, so a camera can report
// at most 15 channels.
constexpr uint32_t kChannelCountMask = 0xF;
}  // namespace

Error MemoryChannel::GetNumChannels(unsigned int* pNumChannels) {
    if (pNumChannels == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "The pNumChannels parameter was NULL.");
    }
    uint32_t value = 0;
    Error error = ReadRegister(kBasicFuncInq, &value);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error, "Register read failed.");
    }
    *pNumChannels = value & kChannelCountMask;
    return ErrorOk();
}

// The shift leaves only bits 31-28, so no mask is needed and the result is 0 to 15; 0x30000000
// reads as channel 3.
Error MemoryChannel::GetCurrentChannel(unsigned int* pCurrentChannel) {
    if (pCurrentChannel == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "The pCurrentChannel parameter was NULL.");
    }
    uint32_t value = 0;
    Error error = ReadRegister(kCurMemCh, &value);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error, "Read Register Failure.");
    }
    *pCurrentChannel = value >> kChannelShift;
    return ErrorOk();
}

Error MemoryChannel::CheckChannel(unsigned int channel) {
    unsigned int count = 0;
    Error error = GetNumChannels(&count);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    // Only values above the count fail: with a count of 3, channels 0 through 3 pass and 4 is
    // refused. A failed count read stops the load or save before any write.
    if (channel > count) {
        return KX2_ERROR(ErrorType::InvalidParameter,
                         "The specified channel is not supported by this camera.");
    }
    return ErrorOk();
}

Error MemoryChannel::SetCurrentChannel(unsigned int channel) {
    Error error = CheckChannel(channel);
    if (error != ErrorType::Ok) return error;
    // Writing CUR_MEM_CH is what loads the channel; channel 2 is written as 0x20000000.
    error = WriteRegister(kCurMemCh, uint32_t(channel) << kChannelShift);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error, "Register write failed.");
    }
    return ErrorOk();
}

Error MemoryChannel::SaveToChannel(unsigned int channel) {
    Error error = CheckChannel(channel);
    if (error != ErrorType::Ok) return error;
    // The target channel goes into MEM_SAVE_CH before the save command is written, since that
    // register names the channel the save goes into.
    error = WriteRegister(kMemSaveCh, uint32_t(channel) << kChannelShift);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error, "Register write failed.");
    }
    error = WriteRegister(kMemorySave, kSaveCommand);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error, "Register write failed.");
    }
    // Polls up to 500 times and sleeps 1 ms after each non-zero read, so it gives up after at
    // least about half a second. A read error ends the wait at once.
    for (int poll = 0; poll < kSavePollCount; ++poll) {
        uint32_t value = 0;
        error = ReadRegister(kMemorySave, &value);
        if (error != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error, "Register read failed.");
        }
        // Zero means the camera has cleared the save bit and finished.
        if (value == 0) return ErrorOk();
        std::this_thread::sleep_for(std::chrono::milliseconds(kSavePollPauseMs));
    }
    return KX2_ERROR(ErrorType::Failed, "The memory save bit never self-cleared.");
}

}  // namespace Korvex2

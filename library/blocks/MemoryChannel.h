// The register block of a camera's memory channels: how many there are, which one was loaded,
// loading one, and saving the current settings into one while waiting for the camera to finish.
// Channel 0 holds the factory settings.
#pragma once

#include <cstdint>

#include "library/foundation/Error.h"
#include "library/foundation/IOBase.h"

namespace Korvex2 {

class MemoryChannel : public IOBase {
  public:
    static constexpr uint32_t kBasicFuncInq = 0x400;  // bits 3-0: number of channels
    static constexpr uint32_t kMemorySave = 0x618;    // 0x80000000 starts a save
    static constexpr uint32_t kMemSaveCh = 0x620;     // bits 31-28: channel to save into
    static constexpr uint32_t kCurMemCh = 0x624;      // bits 31-28: channel loaded; write loads
    static constexpr uint32_t kSaveCommand = 0x80000000;
    // The camera clears MEMORY_SAVE when it has finished; it is polled this many times, with
    // this pause after every non-zero read.
    static constexpr int kSavePollCount = 500;
    static constexpr int kSavePollPauseMs = 1;

    MemoryChannel() = default;
    ~MemoryChannel() override = default;

    Error GetNumChannels(unsigned int* pNumChannels);
    Error GetCurrentChannel(unsigned int* pCurrentChannel);
    // Loads the channel's saved settings into the camera.
    Error SetCurrentChannel(unsigned int channel);
    // Saves the current settings into the channel; returns when the camera has finished.
    Error SaveToChannel(unsigned int channel);

  private:
    // Refuses a channel above the camera's count (channel 0 and the count itself are valid).
    Error CheckChannel(unsigned int channel);
};

}  // namespace Korvex2

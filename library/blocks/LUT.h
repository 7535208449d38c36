// The register block of a camera's look-up table: what LUT the camera has, on/off, banks, and
// reading or writing one channel of one bank. Serves both the maker's LUT (one bank, channels
// interleaved in one table) and the IIDC LUT block (several banks, one table per channel).
#pragma once

#include <cstdint>

#include "library/foundation/Error.h"
#include "library/foundation/IOBase.h"

namespace Korvex2 {

struct LUTData {
    bool supported;
    bool enabled;
    uint32_t numBanks;
    uint32_t numChannels;
    uint32_t inputBitDepth;
    uint32_t outputBitDepth;
    uint32_t numEntries;  // values per channel
    uint32_t reserved[8];
};

// The kind of LUT hardware, found from register 0x490 at each operation.
enum class LutKind : int32_t {
    Maker = 0,
    Iidc = 1,
    Undetermined = 2,  // 0x490 unreadable: treated as a camera without LUT
};

class Lut : public IOBase {
  public:
    // Command registers.
    static constexpr uint32_t kLutLocation = 0x490;  // 0: maker LUT; else the IIDC block's q
    static constexpr uint32_t kLutLoInq = 0x1A40;    // maker LUT inquiry and on/off
    static constexpr uint32_t kLutHiInq = 0x1A44;    // maker table's quadlet offset
    // Registers of the IIDC LUT block, relative to its start.
    static constexpr uint32_t kLutCtrlInq = 0x0;
    static constexpr uint32_t kBankStatus = 0x4;
    static constexpr uint32_t kLutCtrl = 0x8;
    static constexpr uint32_t kBankOffsetBase = 0xC;  // + 4 x bank
    // The bank status register has 16 readable and 16 writable bits and LUT_Ctrl a four-bit
    // active-bank field: banks from 16 on cannot be addressed.
    static constexpr uint32_t kMaxAddressableBanks = 16;
    static constexpr uint32_t kRegisterSpaceStart = 0xF0000000;
    static constexpr uint16_t kRegisterSpaceHigh = 0xFFFF;

    Lut() = default;
    ~Lut() override = default;

    Error GetLutData(LUTData* data);
    Error GetActiveBank(unsigned int* bank);
    Error SetActiveBank(unsigned int bank);
    Error GetBankStatus(unsigned int bank, bool* readable, bool* writable);
    Error EnableLut(bool enable);
    Error ReadChannel(unsigned int bank, unsigned int channel, unsigned int numEntries,
                      unsigned int* entries);
    Error WriteChannel(unsigned int bank, unsigned int channel, unsigned int numEntries,
                       const unsigned int* entries);

  private:
    // Finds the LUT with one read of 0x490: the kind and, for the IIDC LUT, the
    // command-register offset of its block. A failed read gives LutKind::Undetermined and the
    // read's error.
    Error FindLut(LutKind* kind, uint32_t* iidcBlockOffset);

    // The checks a channel read or write makes before any transfer; fills *query.
    Error CheckChannelTransfer(unsigned int bank, unsigned int channel, unsigned int numEntries,
                               bool write, LUTData* query);
    Error ReadMakerLutChannel(const LUTData& data, unsigned int channel, unsigned int* entries);
    Error WriteMakerLutChannel(const LUTData& data, unsigned int channel,
                               const unsigned int* entries);
    Error ReadIidcLutChannel(unsigned int bank, const LUTData& data, unsigned int channel,
                             unsigned int* entries);
    Error WriteIidcLutChannel(unsigned int bank, const LUTData& data, unsigned int channel,
                              const unsigned int* entries);
    // The absolute address (low 32 bits, space 0xFFFF) of channel c of bank n of the IIDC LUT.
    Error IidcChannelAddress(unsigned int bank, const LUTData& data, unsigned int channel,
                             uint32_t* address);
};

}  // namespace Korvex2

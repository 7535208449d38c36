// Look-up tables: finding the LUT kind and block, the LUTData query, banks, on/off, and the
// channel transfers in the maker's interleaved layout and the IIDC one-table-per-channel layout.
#include "library/blocks/LUT.h"

#include <vector>

namespace Korvex2 {

static const char* const kErrorModule = "LUT";

namespace {

// GetLutData reads this top bit of the inquiry register as data->supported. While it is clear,
// every other field keeps the value ResetQueried gave it.
constexpr uint32_t kPresent = 1u << 31;
// The maker enable bit lies in the same register that holds the maker inquiry (kLutLoInq), just
// above the output-depth field (bits 16-23) and below the channel field (bits 26-28). EnableLut
// flips it with a read-modify-write of that register.
constexpr uint32_t kMakerEnableBit = 1u << 25;
// The IIDC enable bit sits in LUT_Ctrl, not in the inquiry register, so GetLutData needs a second
// read to learn it.
constexpr uint32_t kIidcEnableBit = 1u << 26;
// The active bank sits in the low four bits of LUT_Ctrl, so only banks 0 to 15 can be named there.
constexpr uint32_t kActiveBankMask = 0xF;

// Returns the field that starts at bit low, with mask giving its width. For example,
// Field(0x00AB1234, 16, 0xFF) is 0xAB.
uint32_t Field(uint32_t value, int low, uint32_t mask) { return (value >> low) & mask; }

// The maker LUT's channel-count field; 0 means one channel that is always on.
uint32_t MakerChannelField(uint32_t inquiry) { return Field(inquiry, 26, 0x7); }

// Where the values of one channel lie in the maker's table, seen as a byte stream with the most
// significant byte of each quadlet first.
struct MakerLayout {
    // B: whole bytes per channel value, so a 10-bit depth takes 2.
    uint32_t bytesPerValue;     // B
    // E: bytes for one entry with all its channels side by side.
    uint32_t bytesPerEntry;     // E
    // Q: quadlets one entry needs, rounded up.
    uint32_t quadletsPerEntry;  // Q
    // Quadlets in the whole table, and so the length of the block read and written.
    uint32_t tableQuadlets;
    // Bits per value, taken from outputBitDepth.
    uint32_t depth;

    // Worked example: 8-bit depth with 3 channels gives B=1, E=3, Q=1, so 256 entries pack into
    // (768+3)/4 = 192 quadlets. 10-bit depth with 3 channels gives B=2, E=6, Q=2, so each entry
    // fills 2 quadlets and the table is 2 * numEntries.
    MakerLayout(const LUTData& data) : depth(data.outputBitDepth) {
        bytesPerValue = (depth + 7) / 8;
        bytesPerEntry = bytesPerValue * data.numChannels;
        quadletsPerEntry = (bytesPerEntry + 3) / 4;
        // An entry that fits in one quadlet is packed back to back with no padding and may
        // straddle a quadlet boundary. A larger entry starts on its own quadlet boundary and is
        // padded out to Q quadlets.
        if (quadletsPerEntry == 1) {
            tableQuadlets = (bytesPerEntry * data.numEntries + 3) / 4;
        } else {
            tableQuadlets = quadletsPerEntry * data.numEntries;
        }
    }
    // Values are at most 32 bits and at least one bit wide.
    bool Valid() const { return depth >= 1 && depth <= 32 && bytesPerEntry > 0; }
    // Returns the byte index of one channel's value. Packed example: 8-bit, 3 channels, entry 5,
    // channel 2 gives 5*3+2 = 17. Padded example: 10-bit, 3 channels, entry 5, channel 1 gives
    // 4*2*5 + 1*2 = 42.
    uint32_t FieldStart(uint32_t entry, uint32_t channel) const {
        uint32_t start =
            quadletsPerEntry == 1 ? entry * bytesPerEntry : 4 * quadletsPerEntry * entry;
        return start + channel * bytesPerValue;
    }
    // Values are left-aligned in their B bytes, with the padding in the low bits. A 10-bit value
    // in 2 bytes is shifted by 16-10 = 6.
    uint32_t Shift() const { return 8 * bytesPerValue - depth; }
    // Depth 32 is taken apart from the rest because 1u << 32 is undefined.
    uint32_t Mask() const { return depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1; }
};

// Byte indices count from the most significant byte of each quadlet. Index 5 is quadlet 1, shifted
// right by 16.
uint8_t GetByte(const std::vector<uint32_t>& table, uint32_t index) {
    return uint8_t(table[index / 4] >> (24 - 8 * (index % 4)));
}

// Replaces only the addressed byte and keeps the other three bytes of the quadlet.
void SetByte(std::vector<uint32_t>* table, uint32_t index, uint8_t byte) {
    const uint32_t shift = 24 - 8 * (index % 4);
    uint32_t& quadlet = (*table)[index / 4];
    quadlet = (quadlet & ~(0xFFu << shift)) | uint32_t(byte) << shift;
}

// Gathers the B bytes most significant first into 64 bits, so four bytes shifted by 8 cannot
// overflow. It then drops the padding and masks. For a 10-bit value with bytes 0xAB and 0xC0, the
// field 0xABC0 shifted right by 6 gives 0x2AF.
uint32_t ReadValue(const std::vector<uint32_t>& table, const MakerLayout& layout, uint32_t entry,
                   uint32_t channel) {
    const uint32_t start = layout.FieldStart(entry, channel);
    uint64_t field = 0;
    for (uint32_t i = 0; i < layout.bytesPerValue; ++i) {
        field = field << 8 | GetByte(table, start + i);
    }
    return uint32_t(field >> layout.Shift()) & layout.Mask();
}

// The reverse of ReadValue: the masked value is shifted up past the padding and its bytes are
// stored high first. The padding bits of this field are written as zero, and bytes of other
// channels are left alone. For example, 0x2AF at 10 bits becomes bytes 0xAB and 0xC0.
void WriteValue(std::vector<uint32_t>* table, const MakerLayout& layout, uint32_t entry,
                uint32_t channel, uint32_t value) {
    const uint32_t start = layout.FieldStart(entry, channel);
    const uint64_t field = uint64_t(value & layout.Mask()) << layout.Shift();
    for (uint32_t i = 0; i < layout.bytesPerValue; ++i) {
        const uint32_t shift = 8 * (layout.bytesPerValue - 1 - i);
        SetByte(table, start + i, uint8_t(field >> shift));
    }
}

// Runs before every query and again on a failed register read. A failed or unsupported query
// therefore reports not supported, not enabled, and zero channels, depth and entries.
void ResetQueried(LUTData* data) {
    data->supported = false;
    data->enabled = false;
    data->numChannels = 0;
    data->outputBitDepth = 0;
    data->numEntries = 0;
}

}  // namespace

// A zero location register selects the maker layout. Any other value is the IIDC block's quadlet
// offset from kRegisterSpaceStart, and it is turned into an offset relative to the register base.
// On a read failure kind becomes Undetermined and the block offset is left unwritten, so callers
// that ignore the return still see a usable kind.
Error Lut::FindLut(LutKind* kind, uint32_t* iidcBlockOffset) {
    uint32_t quadletOffset = 0;
    Error error = ReadRegister(kLutLocation, &quadletOffset);
    if (error != ErrorType::Ok) {
        *kind = LutKind::Undetermined;
        return error;
    }
    *kind = quadletOffset == 0 ? LutKind::Maker : LutKind::Iidc;
    // Wraps modulo 2^32, as the register space does.
    *iidcBlockOffset = kRegisterSpaceStart + 4u * quadletOffset - GetRegisterBase();
    return ErrorOk();
}

// Maker inquiry layout: channels in bits 26-28, output depth in bits 16-23, entry count in bits
// 0-15, and always one bank. An IIDC LUT also needs LUT_Ctrl for its enable state.
Error Lut::GetLutData(LUTData* data) {
    if (data == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "The LUTData pointer was NULL.");
    }
    ResetQueried(data);
    LutKind kind;
    uint32_t block = 0;
    // A LUT that cannot be located is not an error: the call returns Ok with supported false.
    if (FindLut(&kind, &block) != ErrorType::Ok) return ErrorOk();

    uint32_t inquiry = 0;
    Error error = ReadRegister(kind == LutKind::Maker ? kLutLoInq : block + kLutCtrlInq, &inquiry);
    if (error != ErrorType::Ok) {
        ResetQueried(data);
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Unable to read the LUT register.");
    }
    data->supported = (inquiry & kPresent) != 0;
    if (!data->supported) return ErrorOk();

    if (kind == LutKind::Maker) {
        const uint32_t channels = MakerChannelField(inquiry);
        // A channel field of 0 means one channel that is always enabled. A field of 3, for
        // example, gives three channels that are on only while bit 25 is set.
        data->numChannels = channels == 0 ? 1 : channels;
        data->enabled = channels == 0 ? true : (inquiry & kMakerEnableBit) != 0;
        // The maker entry count comes straight from bits 0-15, so no input depth is reported.
        data->inputBitDepth = 0;
        data->outputBitDepth = Field(inquiry, 16, 0xFF);
        data->numEntries = Field(inquiry, 0, 0xFFFF);
        data->numBanks = 1;
        return ErrorOk();
    }
    uint32_t control = 0;
    error = ReadRegister(block + kLutCtrl, &control);
    if (error != ErrorType::Ok) {
        ResetQueried(data);
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Unable to read the IIDC LUT_Ctrl register.");
    }
    data->enabled = (control & kIidcEnableBit) != 0;
    // The IIDC inquiry fields are each five bits wide: channels at bit 8, input depth at 19,
    // output depth at 14, and banks at 0.
    data->numChannels = Field(inquiry, 8, 0x1F);
    data->inputBitDepth = Field(inquiry, 19, 0x1F);  // at most 31: the shift below is defined
    data->outputBitDepth = Field(inquiry, 14, 0x1F);
    // The table covers every input code, so an input depth of 10 gives 1024 entries.
    data->numEntries = 1u << data->inputBitDepth;
    data->numBanks = Field(inquiry, 0, 0x1F);
    return ErrorOk();
}

// An IIDC bank is read from LUT_Ctrl after a fresh inquiry read. Any other kind, including a
// failed second lookup, reports bank 0.
Error Lut::GetActiveBank(unsigned int* bank) {
    if (bank == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "The bank pointer was NULL.");
    }
    LUTData query;
    Error error = GetLutData(&query);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::Failed, error, "Unable to query LUT support.");
    }
    if (!query.supported) {
        return KX2_ERROR(ErrorType::NotSupported, "LUT is not supported by this camera.");
    }
    LutKind kind;
    uint32_t block = 0;
    FindLut(&kind, &block);
    if (kind == LutKind::Iidc) {
        uint32_t inquiry = 0;
        error = ReadRegister(block + kLutCtrlInq, &inquiry);
        if (error != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                                   "Unable to read the LUT_Ctrl_Inq register.");
        }
        // If the present bit has cleared since GetLutData ran, this returns Ok and *bank is left
        // unwritten.
        if ((inquiry & kPresent) == 0) return ErrorOk();
        uint32_t control = 0;
        error = ReadRegister(block + kLutCtrl, &control);
        if (error != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                                   "Unable to read the LUT_Ctrl register.");
        }
        *bank = control & kActiveBankMask;
        return ErrorOk();
    }
    *bank = 0;
    return ErrorOk();
}

// A bank passes only if it is below numBanks. For the maker LUT that means bank 0 alone, which
// then returns Ok with no write.
Error Lut::SetActiveBank(unsigned int bank) {
    LUTData query;
    Error error = GetLutData(&query);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::Failed, error, "Unable to query LUT support.");
    }
    if (!query.supported) {
        return KX2_ERROR(ErrorType::NotSupported, "LUT is not supported by this camera.");
    }
    // A bank the table does not have would be written as its low four bits (another bank) and
    // reported as done.
    if (bank >= query.numBanks || bank >= kMaxAddressableBanks) {
        return KX2_ERROR(ErrorType::InvalidParameter, "The given bank is not valid for the LUT.");
    }
    LutKind kind;
    uint32_t block = 0;
    FindLut(&kind, &block);
    if (kind != LutKind::Iidc) return ErrorOk();  // the maker LUT has its one bank always active

    uint32_t control = 0;
    error = ReadRegister(block + kLutCtrl, &control);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Unable to read the LUT_Ctrl register.");
    }
    // Only the bank bits change, so the enable bit and the rest of LUT_Ctrl survive the write.
    control = (control & ~kActiveBankMask) | (bank & kActiveBankMask);
    error = WriteRegister(block + kLutCtrl, control);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Unable to write the LUT_Ctrl register.");
    }
    return ErrorOk();
}

// Both flags are cleared before any check that can fail, so every error return leaves them false.
// An IIDC bank n maps to status bits 31-n (readable) and 15-n (writable); bank 2 uses bits 29 and
// 13. The maker LUT offers bank 0 alone.
Error Lut::GetBankStatus(unsigned int bank, bool* readable, bool* writable) {
    if (readable == nullptr || writable == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "The readable or writable pointer was NULL.");
    }
    LutKind kind;
    uint32_t block = 0;
    FindLut(&kind, &block);
    *readable = false;
    *writable = false;

    LUTData query;
    Error error = GetLutData(&query);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::Failed, error, "Unable to query LUT support.");
    }
    if (!query.supported) {
        return KX2_ERROR(ErrorType::NotSupported, "LUT is not supported by this camera.");
    }
    if (kind == LutKind::Iidc) {
        // Bits 31 - n and 15 - n name bank n only for n below 16.
        if (bank >= kMaxAddressableBanks) {
            return KX2_ERROR(ErrorType::InvalidParameter,
                             "The given bank is not valid for the LUT.");
        }
        uint32_t status = 0;
        error = ReadRegister(block + kBankStatus, &status);
        if (error != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                                   "Unable to read the LUT bank status register.");
        }
        *readable = ((status >> (31 - bank)) & 1u) != 0;
        *writable = ((status >> (15 - bank)) & 1u) != 0;
    } else if (kind == LutKind::Maker) {
        *readable = bank == 0;
        *writable = bank == 0;
    }
    return ErrorOk();
}

Error Lut::EnableLut(bool enable) {
    LUTData query;
    Error error = GetLutData(&query);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::Failed, error, "Unable to verify that LUT is supported.");
    }
    if (!query.supported) {
        return KX2_ERROR(ErrorType::NotSupported, "LUT is not supported by this camera.");
    }
    LutKind kind;
    uint32_t block = 0;
    FindLut(&kind, &block);
    if (kind == LutKind::Undetermined) return ErrorOk();

    const uint32_t inquiryOffset = kind == LutKind::Maker ? kLutLoInq : block + kLutCtrlInq;
    uint32_t inquiry = 0;
    error = ReadRegister(inquiryOffset, &inquiry);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Unable to read the LUT register.");
    }
    // A channel field of 0 is the always-on single channel. Disabling it is refused, while
    // enabling it returns Ok at the next check, because query.enabled is already true.
    if (kind == LutKind::Maker && MakerChannelField(inquiry) == 0 && !enable) {
        return KX2_ERROR(ErrorType::Failed, "LUT cannot be disabled on this camera.");
    }
    // Nothing is written when the LUT is already in the requested state.
    if (enable == query.enabled) return ErrorOk();

    const uint32_t controlOffset = kind == LutKind::Maker ? kLutLoInq : block + kLutCtrl;
    const uint32_t enableBit = kind == LutKind::Maker ? kMakerEnableBit : kIidcEnableBit;
    uint32_t control = 0;
    error = ReadRegister(controlOffset, &control);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Unable to get the current state of the LUT register.");
    }
    control = enable ? (control | enableBit) : (control & ~enableBit);
    error = WriteRegister(controlOffset, control);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Unable to set the LUT register.");
    }
    return ErrorOk();
}

// Fills query for the caller. The bank is checked by GetBankStatus first, which already refuses
// IIDC banks of 16 and above and every maker bank but 0. The caller's array may be longer than the
// table; only the first query->numEntries slots are used.
Error Lut::CheckChannelTransfer(unsigned int bank, unsigned int channel, unsigned int numEntries,
                                bool write, LUTData* query) {
    Error error = GetLutData(query);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::Failed, error, "Unable to query LUT support.");
    }
    if (!query->supported) {
        return KX2_ERROR(ErrorType::NotSupported, "LUT is not supported by this camera.");
    }
    bool readable = false, writable = false;
    error = GetBankStatus(bank, &readable, &writable);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    if (write && !writable) {
        return KX2_ERROR(ErrorType::InvalidParameter, "The requested bank cannot be written to.");
    }
    if (!write && !readable) {
        return KX2_ERROR(ErrorType::InvalidParameter, "The requested bank cannot be read from.");
    }
    if (channel >= query->numChannels) {
        return KX2_ERROR(ErrorType::InvalidParameter,
                         "The requested channel is not available on this camera.");
    }
    if (bank >= query->numBanks) {
        return KX2_ERROR(ErrorType::InvalidParameter, "The given bank is not valid for the LUT.");
    }
    if (numEntries < query->numEntries) {
        return KX2_ERROR(ErrorType::InvalidParameter,
                         write ? "The given array is not large enough to fill the LUT entries."
                               : "The given array is not large enough for the LUT entries.");
    }
    return ErrorOk();
}

Error Lut::ReadChannel(unsigned int bank, unsigned int channel, unsigned int numEntries,
                       unsigned int* entries) {
    if (entries == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "The given array pointer was NULL.");
    }
    LUTData query;
    Error error = CheckChannelTransfer(bank, channel, numEntries, false, &query);
    if (error != ErrorType::Ok) return error;
    LutKind kind;
    uint32_t block = 0;
    error = FindLut(&kind, &block);
    // The kind is looked up again for dispatch. FindLut's error is used only as the cause when
    // neither kind is found.
    if (kind == LutKind::Maker) return ReadMakerLutChannel(query, channel, entries);
    if (kind == LutKind::Iidc) return ReadIidcLutChannel(bank, query, channel, entries);
    // The kind could be found a moment ago but no longer: nothing is transferred.
    return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                           "Unable to read the LUT location register.");
}

Error Lut::WriteChannel(unsigned int bank, unsigned int channel, unsigned int numEntries,
                        const unsigned int* entries) {
    if (entries == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "The given array was NULL.");
    }
    LUTData query;
    Error error = CheckChannelTransfer(bank, channel, numEntries, true, &query);
    if (error != ErrorType::Ok) return error;
    LutKind kind;
    uint32_t block = 0;
    error = FindLut(&kind, &block);
    if (kind == LutKind::Maker) return WriteMakerLutChannel(query, channel, entries);
    if (kind == LutKind::Iidc) return WriteIidcLutChannel(bank, query, channel, entries);
    return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                           "Unable to read the LUT location register.");
}

// The maker table's quadlet offset comes from kLutHiInq, relative to kRegisterSpaceStart in the
// high register space. Because channels are interleaved, the whole table is read and one value per
// entry is picked out. Three 8-bit channels with 256 entries, for example, read 192 quadlets.
Error Lut::ReadMakerLutChannel(const LUTData& data, unsigned int channel, unsigned int* entries) {
    uint32_t quadletOffset = 0;
    Error error = ReadRegister(kLutHiInq, &quadletOffset);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Unable to read the LUT location register.");
    }
    const MakerLayout layout(data);
    if (!layout.Valid()) {
        return KX2_ERROR(ErrorType::NotSupported, "The LUT output bit depth is not supported.");
    }
    // With no entries there is nothing to transfer, and the zero-length block read is skipped.
    if (data.numEntries == 0) return ErrorOk();
    std::vector<uint32_t> table(layout.tableQuadlets, 0);
    error = ReadRegisterBlock(kRegisterSpaceHigh, kRegisterSpaceStart + 4u * quadletOffset,
                              table.data(), layout.tableQuadlets);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Unable to read the LUT from the camera.");
    }
    for (uint32_t k = 0; k < data.numEntries; ++k) {
        entries[k] = ReadValue(table, layout, k, channel);
    }
    return ErrorOk();
}

Error Lut::WriteMakerLutChannel(const LUTData& data, unsigned int channel,
                                const unsigned int* entries) {
    uint32_t quadletOffset = 0;
    Error error = ReadRegister(kLutHiInq, &quadletOffset);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Unable to read the LUT location register.");
    }
    const MakerLayout layout(data);
    if (!layout.Valid()) {
        return KX2_ERROR(ErrorType::NotSupported, "The LUT output bit depth is not supported.");
    }
    if (data.numEntries == 0) return ErrorOk();
    // One channel cannot be written alone: the whole table is read, changed and written back.
    const uint32_t address = kRegisterSpaceStart + 4u * quadletOffset;
    std::vector<uint32_t> table(layout.tableQuadlets, 0);
    error = ReadRegisterBlock(kRegisterSpaceHigh, address, table.data(), layout.tableQuadlets);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Unable to read in the LUT values.");
    }
    // The other channels' bytes come from the table just read, so the block written back keeps
    // them as the camera held them.
    for (uint32_t k = 0; k < data.numEntries; ++k) {
        WriteValue(&table, layout, k, channel, entries[k]);
    }
    error = WriteRegisterBlock(kRegisterSpaceHigh, address, table.data(), layout.tableQuadlets);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Unable to write the LUT entries.");
    }
    return ErrorOk();
}

// The bank offset register gives the quadlet offset where the bank's tables begin. Channels follow
// one another, each numEntries quadlets long, so channel c starts 4 * numEntries * c bytes in.
// With 1024 entries, channel 2 starts 8192 bytes after the bank start.
Error Lut::IidcChannelAddress(unsigned int bank, const LUTData& data, unsigned int channel,
                              uint32_t* address) {
    LutKind kind;
    uint32_t block = 0;
    Error error = FindLut(&kind, &block);
    if (error == ErrorType::Ok && kind == LutKind::Iidc) {
        uint32_t bankOffset = 0;
        error = ReadRegister(block + kBankOffsetBase + 4u * bank, &bankOffset);
        if (error == ErrorType::Ok) {
            // Modulo 2^32, as the register space wraps.
            *address = kRegisterSpaceStart + 4u * bankOffset + 4u * data.numEntries * channel;
            return ErrorOk();
        }
    }
    // FindLut succeeded but found the maker kind, so a cause is made up to wrap in the returned
    // error.
    if (error == ErrorType::Ok) {
        error = KX2_ERROR(ErrorType::Failed, "The IIDC LUT block could not be located.");
    }
    return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                           "Unable to read the bank quadlet offset from the camera.");
}

Error Lut::ReadIidcLutChannel(unsigned int bank, const LUTData& data, unsigned int channel,
                              unsigned int* entries) {
    uint32_t address = 0;
    Error error = IidcChannelAddress(bank, data, channel, &address);
    if (error != ErrorType::Ok) return error;
    // An IIDC table holds one quadlet per entry, so it is read straight into the caller's array
    // with no unpacking.
    error = ReadRegisterBlock(kRegisterSpaceHigh, address, entries, data.numEntries);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Unable to read the LUT from the camera.");
    }
    return ErrorOk();
}

Error Lut::WriteIidcLutChannel(unsigned int bank, const LUTData& data, unsigned int channel,
                               const unsigned int* entries) {
    uint32_t address = 0;
    Error error = IidcChannelAddress(bank, data, channel, &address);
    if (error != ErrorType::Ok) return error;
    // The caller's entries are written as they are, one quadlet each. This touches no other
    // channel, unlike the maker layout.
    error = WriteRegisterBlock(kRegisterSpaceHigh, address, entries, data.numEntries);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Unable to write the LUT to the camera.");
    }
    return ErrorOk();
}

}  // namespace Korvex2

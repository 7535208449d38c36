// The camera's feature registers: regions for the registers that behave (fixed bits, pin
// directions, the software trigger, the memory-channel handshake, the reset word) and the
// factory profile in plain storage.
#include "vcam/BlockRegisters.h"

#include <cstring>

#include "library/foundation/CameraConstants.h"

namespace kx2vcam {

namespace {

constexpr uint16_t kSpace = CameraModel::kRegisterSpace;
// Bit 31 is the presence flag of inquiry and value registers and the firing bit of the software
// trigger.
constexpr uint32_t kPresent = 0x80000000;
// The word a camera takes at its memory-save register as "restore the default channels".
constexpr uint32_t kResetWord = kx2shared::kMonitorArmedWord;

// Assembles the quadlet big-endian from four bytes read through PeekLocked; PokeQuad below writes
// the same way through PokeLocked.
uint32_t PeekQuad(CameraModel* model, uint32_t address) {
    uint8_t b[4];
    model->PeekLocked(kSpace, address, b, 4);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

void PokeQuad(CameraModel* model, uint32_t address, uint32_t value) {
    uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                    uint8_t(value)};
    model->PokeLocked(kSpace, address, b, 4);
}

// Decode and Encode convert between a quadlet and four bytes, most significant first, so
// 0x12345678 travels as 12 34 56 78.
uint32_t Decode(const uint8_t* b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

void Encode(uint32_t value, uint8_t* b) {
    b[0] = uint8_t(value >> 24);
    b[1] = uint8_t(value >> 16);
    b[2] = uint8_t(value >> 8);
    b[3] = uint8_t(value);
}

// memcpy carries the float's bit pattern unchanged into a quadlet for the absolute-value blocks.
uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A quadlet register; its own whole-quadlet accesses only.
class QuadletRegion : public Region {
  public:
    // Each region is added four bytes long, so a whole-quadlet access arrives as offset 0 and
    // length 4; any partial access is refused without touching storage.
    QuadletRegion(CameraModel* model, uint32_t address) : model_(model), address_(address) {}
    Access Read(uint32_t offset, uint8_t* bytes, uint32_t length) override {
        if (offset != 0 || length != 4) return Access::Refused;
        Encode(ReadQuadlet(), bytes);
        return Access::Ok;
    }
    Access Write(uint32_t offset, const uint8_t* bytes, uint32_t length) override {
        if (offset != 0 || length != 4) return Access::Refused;
        return WriteQuadlet(Decode(bytes));
    }

  protected:
    // Reads return the stored quadlet unless a subclass computes its own value.
    virtual uint32_t ReadQuadlet() { return Stored(); }
    virtual Access WriteQuadlet(uint32_t value) = 0;
    uint32_t Stored() { return PeekQuad(model_, address_); }
    void Store(uint32_t value) { PokeQuad(model_, address_, value); }

    CameraModel* model_;
    uint32_t address_;
};

// Only the writable bits change; the others (presence, inquiry fields) are the camera's.
class MaskedRegister : public QuadletRegion {
  public:
    // Bits outside `writable` keep their stored value: with writable ~kPresent and 0x80000040
    // stored, a write of 0x00000010 leaves 0x80000010. A mask of 0 makes the register read-only,
    // though the write still reports Ok.
    MaskedRegister(CameraModel* model, uint32_t address, uint32_t writable)
        : QuadletRegion(model, address), writable_(writable) {}

  protected:
    Access WriteQuadlet(uint32_t value) override {
        Store((Stored() & ~writable_) | (value & writable_));
        return Access::Ok;
    }

  private:
    uint32_t writable_;
};

}  // namespace

// One State is shared through shared_ptr by BlockRegisters and every region that needs it, and
// BlockRegisters' own accessors take the model's mutex before touching it.
struct BlockRegisters::State {
    uint32_t fixedInputs = 0;
    uint32_t fixedOutputs = 0;
    uint32_t softwareTriggers = 0;
    // With the default of 2, the first two reads after a save command still show the command and
    // the third completes it; a negative count keeps the save pending forever.
    int saveClearsAfterReads = 2;
    bool savePending = false;
    int saveReadsLeft = 0;
    uint32_t saveChannel = 0;
    uint32_t savesDone = 0;
    uint32_t loadsDone = 0;
    // Each inner vector holds one value per ChannelRegisters() offset, in that order, and 16 of
    // them exist once the factory profile is installed.
    std::vector<std::vector<uint32_t>> channels;  // channel 0 is the factory channel
    // Offsets of the registers that received the reset word, in arrival order.
    std::vector<uint32_t> resetWords;
};

namespace {

using State = BlockRegisters::State;

class PioDirectionRegister : public QuadletRegion {
  public:
    PioDirectionRegister(CameraModel* model, uint32_t address, std::shared_ptr<State> state)
        : QuadletRegion(model, address), state_(std::move(state)) {}

  protected:
    Access WriteQuadlet(uint32_t value) override {
        // Fixed-input bits are cleared and fixed-output bits set whatever is written: with inputs
        // 0x3 and outputs 0x8, a write of 0x5 stores 0xC.
        Store((value & ~state_->fixedInputs) | state_->fixedOutputs);
        return Access::Ok;
    }

  private:
    std::shared_ptr<State> state_;
};

// Fires on a write with bit 31 set; reads back 0 (the bit clears itself).
class SoftwareTriggerRegister : public QuadletRegion {
  public:
    SoftwareTriggerRegister(CameraModel* model, uint32_t address, std::shared_ptr<State> state)
        : QuadletRegion(model, address), state_(std::move(state)) {}

  protected:
    uint32_t ReadQuadlet() override { return 0; }
    Access WriteQuadlet(uint32_t value) override {
        // Only bit 31 counts. The value itself is never stored, and writes without the bit are
        // accepted and ignored.
        if (value & kPresent) ++state_->softwareTriggers;
        return Access::Ok;
    }

  private:
    std::shared_ptr<State> state_;
};

// Copies registers between the camera's live settings and its memory channels.
class ChannelStore {
  public:
    // Not a region itself: the register classes inherit it privately and share its model, command
    // base and State with their Region side.
    ChannelStore(CameraModel* model, uint32_t commandBase, std::shared_ptr<State> state)
        : model_(model), base_(commandBase), state_(std::move(state)) {}

    // The channels the camera reports in BASIC_FUNC_INQ, besides channel 0.
    uint32_t Count() { return PeekQuad(model_, base_ + BlockRegisters::kBasicFuncInq) & 0xF; }

    // A save beyond the reported count is also dropped silently, and savesDone does not count it.
    void Save(uint32_t channel) {
        // Channel 0 holds the factory settings and is never overwritten.
        if (channel == 0 || channel > Count()) return;
        auto& saved = state_->channels[channel];
        const auto& offsets = BlockRegisters::ChannelRegisters();
        // Live values are read through PeekQuad in ChannelRegisters() order, so saved[i] matches
        // offsets[i].
        for (size_t i = 0; i < offsets.size(); ++i) saved[i] = PeekQuad(model_, base_ + offsets[i]);
        ++state_->savesDone;
    }
    void Load(uint32_t channel) {
        // There is no range check here; the caller passes a channel from bits 31-28, at most 15,
        // and the channels vector has 16 entries.
        const auto& saved = state_->channels[channel];
        const auto& offsets = BlockRegisters::ChannelRegisters();
        for (size_t i = 0; i < offsets.size(); ++i) PokeQuad(model_, base_ + offsets[i], saved[i]);
        ++state_->loadsDone;
    }
    // The reset word: every channel gets the factory settings back.
    void RestoreDefaults(uint32_t offset) {
        for (size_t c = 1; c < state_->channels.size(); ++c) {
            state_->channels[c] = state_->channels[0];
        }
        state_->savePending = false;
        PokeQuad(model_, base_ + BlockRegisters::kCurMemCh, 0);
        state_->resetWords.push_back(offset);
    }

  protected:
    CameraModel* model_;
    uint32_t base_;
    std::shared_ptr<State> state_;
};

// MEMORY_SAVE: 0x80000000 starts a save that finishes, and the bit clears, after a settable
// number of reads; the reset word restores the default channels.
class MemorySaveRegister : public Region, private ChannelStore {
  public:
    MemorySaveRegister(CameraModel* model, uint32_t commandBase, std::shared_ptr<State> state)
        : ChannelStore(model, commandBase, std::move(state)) {}

    // Reads are computed, never stored. With nothing pending they give 0, and a pending save shows
    // the command bit until the read count runs out; the next read then finishes the save and
    // shows 0.
    Access Read(uint32_t offset, uint8_t* bytes, uint32_t length) override {
        if (offset != 0 || length != 4) return Access::Refused;
        uint32_t value = 0;
        if (state_->savePending) {
            if (state_->saveReadsLeft < 0) {
                value = BlockRegisters::kSaveCommand;
            } else if (state_->saveReadsLeft > 0) {
                --state_->saveReadsLeft;
                value = BlockRegisters::kSaveCommand;
            } else {
                Finish();
            }
        }
        Encode(value, bytes);
        return Access::Ok;
    }
    Access Write(uint32_t offset, const uint8_t* bytes, uint32_t length) override {
        if (offset != 0 || length != 4) return Access::Refused;
        const uint32_t value = Decode(bytes);
        // Values other than the reset word and the save command are accepted and ignored.
        if (value == kResetWord) {
            RestoreDefaults(BlockRegisters::kMemorySave);
        } else if (value == BlockRegisters::kSaveCommand) {
            // The target channel is taken from MEM_SAVE_CH bits 31-28 when the command arrives, so
            // changing MEM_SAVE_CH later does not redirect a pending save.
            state_->saveChannel = PeekQuad(model_, base_ + BlockRegisters::kMemSaveCh) >> 28;
            state_->savePending = true;
            state_->saveReadsLeft = state_->saveClearsAfterReads;
            // A count of 0 saves at once, so the very next read already shows 0.
            if (state_->saveReadsLeft == 0) Finish();
        }
        return Access::Ok;
    }

  private:
    // The save uses the channel captured when the command arrived, and the pending flag is cleared
    // even when Save drops that channel.
    void Finish() {
        state_->savePending = false;
        Save(state_->saveChannel);
    }
};

// The GigE camera's second memory-channel register: takes the reset word, stores anything else.
class GigEResetRegister : public QuadletRegion, private ChannelStore {
  public:
    // The QuadletRegion side stores at the command base plus the register's offset, where
    // non-reset values are kept and read back.
    GigEResetRegister(CameraModel* model, uint32_t commandBase, std::shared_ptr<State> state)
        : QuadletRegion(model, commandBase + BlockRegisters::kGigEResetRegister),
          ChannelStore(model, commandBase, std::move(state)) {}

  protected:
    Access WriteQuadlet(uint32_t value) override {
        if (value == kResetWord) {
            RestoreDefaults(BlockRegisters::kGigEResetRegister);
        } else {
            Store(value);
        }
        return Access::Ok;
    }
};

// CUR_MEM_CH: a write loads the channel in bits 31-28; a channel the camera lacks is refused.
class CurrentChannelRegister : public QuadletRegion, private ChannelStore {
  public:
    CurrentChannelRegister(CameraModel* model, uint32_t commandBase, std::shared_ptr<State> state)
        : QuadletRegion(model, commandBase + BlockRegisters::kCurMemCh),
          ChannelStore(model, commandBase, std::move(state)) {}

  protected:
    Access WriteQuadlet(uint32_t value) override {
        const uint32_t channel = value >> 28;
        // A channel above the reported count is refused and the register keeps its old value;
        // channel 0 always loads the factory settings, since nothing overwrites it.
        if (channel > Count()) return Access::Refused;
        Load(channel);
        // Only the channel field is kept: with three channels reported, writing 0x20000005 loads
        // channel 2 and reads back 0x20000000.
        Store(value & 0xF0000000);
        return Access::Ok;
    }
};

// One factory property: its inquiry and value quadlets and, when absOffset is set, the minimum,
// maximum and current value of its absolute block.
struct PropertyProfile {
    uint32_t inquiryOffset;
    uint32_t inquiry;
    uint32_t value;
    uint32_t absOffset;  // command offset of the absolute block, 0 for none
    float minimum, maximum, current;
};

// Present properties of the factory profile; the others read as absent.
const PropertyProfile kFactoryProperties[] = {
    {0x500, 0xC9000000 | 255, kPresent | 64, 0x930, 0.0f, 6.24f, 1.56f},           // brightness
    {0x504, 0xCF000000 | (1 << 12) | 1023, 0x83000200, 0x900, -7.5f, 2.4f, 0.0f},  // exposure
    {0x508, 0x8B000000 | 4095, kPresent | 1024, 0, 0, 0, 0},                       // sharpness
    {0x50C, 0x8F000000 | 1023, 0x82000000 | (500 << 12) | 600, 0, 0, 0, 0},        // white balance
    {0x514, 0x8B000000 | 4095, kPresent | 1024, 0x980, 0.0f, 399.9f, 100.0f},      // saturation
    {0x518, 0xC9000000 | (512 << 12) | 4095, kPresent | 1024, 0x940, 0.5f, 4.0f, 1.0f},
    {0x51C, 0xCB000000 | (1 << 12) | 1023, kPresent | 500, 0x910, 0.00002f, 0.066f, 0.005f},
    {0x520, 0xCB000000 | 680, kPresent | 0, 0x920, -2.8f, 24.0f, 0.0f},  // gain
    {0x52C, 0x88000000 | 4095, kPresent | 3000, 0, 0, 0, 0},             // temperature
    {0x534, 0xC9000000 | 4095, kPresent, 0x950, 0.0f, 0.12f, 0.0f},      // trigger delay
    {0x53C, 0xCB000000 | (1 << 12) | 480, 0x83000000 | 480, 0x960, 1.0f, 60.0f, 30.0f},
};

// Each of these 17 property offsets gets an inquiry region and a value region at +0x300, including
// those the factory profile leaves at 0.
constexpr uint32_t kPropertyInquiryOffsets[] = {0x500, 0x504, 0x508, 0x50C, 0x510, 0x514,
                                                0x518, 0x51C, 0x520, 0x524, 0x528, 0x52C,
                                                0x534, 0x53C, 0x580, 0x584, 0x588};

}  // namespace

// Built once from the 17 value registers, the trigger mode and the four strobe controls, 22 in
// all; this order indexes every channel vector.
const std::vector<uint32_t>& BlockRegisters::ChannelRegisters() {
    static const std::vector<uint32_t> offsets = [] {
        std::vector<uint32_t> list;
        for (uint32_t inquiry : kPropertyInquiryOffsets) list.push_back(inquiry + 0x300);
        list.push_back(kTriggerMode);
        for (uint32_t source = 0; source < 4; ++source) list.push_back(kStrobeCnt + 4 * source);
        return list;
    }();
    return offsets;
}

BlockRegisters::BlockRegisters(CameraModel& model, BlockRegistersConfig config)
    : model_(model), config_(config), state_(std::make_shared<State>()) {
    // The count is capped at 15 because both the count in BASIC_FUNC_INQ and the channel field of
    // CUR_MEM_CH are four bits wide. The profile is written before any region is added.
    if (config_.memoryChannels > 15) config_.memoryChannels = 15;
    InstallFactoryProfile();
    InstallRegions();
}

void BlockRegisters::AddRegion(uint32_t offset, std::shared_ptr<Region> region) {
    model_.AddRegion(kSpace, Address(offset), 4, std::move(region));
}

void BlockRegisters::InstallRegions() {
    CameraModel* m = &model_;
    const uint32_t base = config_.commandBase;
    for (uint32_t inquiry : kPropertyInquiryOffsets) {
        // Inquiry registers are read-only to the host. Value registers take every bit but 31, so
        // presence stays as the profile set it.
        AddRegion(inquiry, std::make_shared<MaskedRegister>(m, Address(inquiry), 0));
        AddRegion(inquiry + 0x300,
                  std::make_shared<MaskedRegister>(m, Address(inquiry + 0x300), ~kPresent));
    }
    AddRegion(kTriggerInq, std::make_shared<MaskedRegister>(m, Address(kTriggerInq), 0));
    AddRegion(kTriggerMode, std::make_shared<MaskedRegister>(m, Address(kTriggerMode), ~kPresent));
    AddRegion(kSoftwareTrigger,
              std::make_shared<SoftwareTriggerRegister>(m, Address(kSoftwareTrigger), state_));
    AddRegion(kPioDirection,
              std::make_shared<PioDirectionRegister>(m, Address(kPioDirection), state_));
    AddRegion(kStrobeBlock, std::make_shared<MaskedRegister>(m, Address(kStrobeBlock), 0));
    for (uint32_t source = 0; source < 4; ++source) {
        const uint32_t inq = kStrobeInq + 4 * source, cnt = kStrobeCnt + 4 * source;
        AddRegion(inq, std::make_shared<MaskedRegister>(m, Address(inq), 0));
        AddRegion(cnt, std::make_shared<MaskedRegister>(m, Address(cnt), ~kPresent));
    }
    // Only bit 25, the on/off bit that InstallMakerLut sets from `enabled`, can be written here.
    AddRegion(kLutLoInq, std::make_shared<MaskedRegister>(m, Address(kLutLoInq), 1u << 25));
    AddRegion(kMemorySave, std::make_shared<MemorySaveRegister>(m, base, state_));
    AddRegion(kCurMemCh, std::make_shared<CurrentChannelRegister>(m, base, state_));
    // The GigE reset register exists only for a GigE configuration.
    if (config_.gige) {
        AddRegion(kGigEResetRegister, std::make_shared<GigEResetRegister>(m, base, state_));
    }
}

void BlockRegisters::InstallFactoryProfile() {
    // The low four bits of BASIC_FUNC_INQ report the channel count that ChannelStore::Count reads,
    // and bit 28 of OPT_FUNCTION_INQ is the same bit SetStrobeOption toggles.
    UpdateBits(kBasicFuncInq, 0xF, config_.memoryChannels);
    UpdateBits(kOptFunctionInq, 1u << 28, 1u << 28);
    for (const PropertyProfile& p : kFactoryProperties) {
        SetProperty(p.inquiryOffset, p.inquiry, p.value);
        if (p.absOffset != 0) {
            // The absolute block's place is given as a quadlet offset from the start of the
            // register space.
            SetAbsoluteBlock(p.inquiryOffset, (Address(p.absOffset) - kSpaceStart) / 4, p.minimum,
                             p.maximum, p.current);
        }
    }
    Set(kTriggerInq, 0x8FF1D003);  // sources 0-3, software trigger, modes 0, 1, 3, 14, 15
    Set(kTriggerMode, kPresent);
    Set(kPioDirection, 0);
    // The strobe CSR inquiry points at the strobe block as a quadlet offset, in the same way as
    // the absolute blocks.
    Set(kStrobeOutputCsrInq, (Address(kStrobeBlock) - kSpaceStart) / 4);
    Set(kStrobeBlock, 0xF0000000);
    for (uint32_t source = 0; source < 4; ++source) {
        Set(kStrobeInq + 4 * source, 0x8E000FFF);  // read-out, on/off, polarity; 0 to 0xFFF
        Set(kStrobeCnt + 4 * source, kPresent);
    }
    InstallMakerLut(MakerLutConfig{});
    Set(kCurMemCh, 0);

    // Every channel starts with the factory settings.
    std::vector<uint32_t> factory;
    // Read after every Set above, so each channel copy holds the finished factory values; all 16
    // are filled, whatever count is reported.
    for (uint32_t offset : ChannelRegisters()) factory.push_back(Get(offset));
    // state_ is shared with the regions, so the channels are assigned under the model's mutex.
    std::lock_guard<std::mutex> lock(model_.Mutex());
    state_->channels.assign(16, factory);
}

uint32_t BlockRegisters::Get(uint32_t offset) {
    return model_.PeekQuadlet(kSpace, Address(offset));
}

void BlockRegisters::Set(uint32_t offset, uint32_t value) {
    model_.PokeQuadlet(kSpace, Address(offset), value);
}

void BlockRegisters::Fail(uint32_t offset) { model_.FailAddress(kSpace, Address(offset)); }

// Only masked bits change: with 0x800000F2 stored, mask 0xF and bits 3 give 0x800000F3.
void BlockRegisters::UpdateBits(uint32_t offset, uint32_t mask, uint32_t bits) {
    Set(offset, (Get(offset) & ~mask) | (bits & mask));
}

// The value register sits 0x300 past its inquiry register, and the absolute-block offset sits
// 0x200 past it.
void BlockRegisters::SetProperty(uint32_t inquiryOffset, uint32_t inquiry, uint32_t value) {
    Set(inquiryOffset, inquiry);
    Set(inquiryOffset + 0x300, value);
}

// Clears the inquiry, value and absolute-offset quadlets; the absolute block's own floats stay in
// storage.
void BlockRegisters::RemoveProperty(uint32_t inquiryOffset) {
    SetProperty(inquiryOffset, 0, 0);
    Set(inquiryOffset + 0x200, 0);
}

// The block at quadlet q holds minimum, maximum and current as float bits in three consecutive
// quadlets, which GetAbsolute reads back as index 0, 1 and 2.
void BlockRegisters::SetAbsoluteBlock(uint32_t inquiryOffset, uint32_t q, float minimum,
                                      float maximum, float value) {
    Set(inquiryOffset + 0x200, q);
    const uint32_t address = QuadletAddress(q);
    model_.PokeQuadlet(kSpace, address, FloatBits(minimum));
    model_.PokeQuadlet(kSpace, address + 4, FloatBits(maximum));
    model_.PokeQuadlet(kSpace, address + 8, FloatBits(value));
}

float BlockRegisters::GetAbsolute(uint32_t q, uint32_t index) {
    const uint32_t bits = model_.PeekQuadlet(kSpace, QuadletAddress(q) + 4 * index);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint32_t BlockRegisters::SoftwareTriggerCount() {
    std::lock_guard<std::mutex> lock(model_.Mutex());
    return state_->softwareTriggers;
}

// Takes effect on the next write to the PIO direction register; the value already stored is left
// as it is.
void BlockRegisters::SetPinsFixedAsInputs(uint32_t pinBits) {
    std::lock_guard<std::mutex> lock(model_.Mutex());
    state_->fixedInputs = pinBits;
}

void BlockRegisters::SetPinsFixedAsOutputs(uint32_t pinBits) {
    std::lock_guard<std::mutex> lock(model_.Mutex());
    state_->fixedOutputs = pinBits;
}

void BlockRegisters::SetStrobeSources(uint32_t sourceBits) { Set(kStrobeBlock, sourceBits); }

void BlockRegisters::SetStrobeOption(bool present) {
    UpdateBits(kOptFunctionInq, 1u << 28, present ? 1u << 28 : 0);
}

void BlockRegisters::SetStrobe(uint32_t source, uint32_t inquiry, uint32_t control) {
    Set(kStrobeInq + 4 * source, inquiry);
    Set(kStrobeCnt + 4 * source, control);
}

// LUT_LOCATION is cleared, and the inquiry packs presence at bit 31, channelField in bits 26-28,
// enabled at 25, the output depth in 16-23 and the entry count in 0-15, each masked to its width.
void BlockRegisters::InstallMakerLut(const MakerLutConfig& lut) {
    Set(kLutLocation, 0);
    Set(kLutLoInq, kPresent | (lut.channelField & 7) << 26 | (lut.enabled ? 1u << 25 : 0) |
                       (lut.outputBitDepth & 0xFF) << 16 | (lut.numEntries & 0xFFFF));
    Set(kLutHiInq, lut.tableQuadletOffset);
}

// The block's first quadlet packs presence, input and output depth, channel count and bank count
// into five-bit fields. +0x8 holds the on bit 26 and the active bank in bits 0-3, exactly the
// writable mask 0x0400000F below. Bank offsets follow from +0xC, each firstBankQuadletOffset plus
// bank times bankStride.
void BlockRegisters::InstallIidcLut(const IidcLutConfig& lut) {
    const uint32_t block = QuadletAddress(lut.blockQuadletOffset);
    Set(kLutLocation, lut.blockQuadletOffset);
    model_.PokeQuadlet(kSpace, block + 0x0,
                       kPresent | (lut.inputBitDepth & 0x1F) << 19 |
                           (lut.outputBitDepth & 0x1F) << 14 | (lut.numChannels & 0x1F) << 8 |
                           (lut.numBanks & 0x1F));
    model_.PokeQuadlet(kSpace, block + 0x4, lut.bankStatus);
    model_.PokeQuadlet(kSpace, block + 0x8, (lut.enabled ? 1u << 26 : 0) | (lut.activeBank & 0xF));
    for (uint32_t bank = 0; bank < lut.numBanks; ++bank) {
        model_.PokeQuadlet(kSpace, block + 0xC + 4 * bank,
                           lut.firstBankQuadletOffset + bank * lut.bankStride);
    }
    // LUT_Ctrl: the on/off bit and the active bank can be written.
    model_.AddRegion(kSpace, block + 0x8, 4,
                     std::make_shared<MaskedRegister>(&model_, block + 0x8, 0x0400000F));
    // The first two quadlets become read-only, while the bank-offset quadlets get no region and
    // stay plain storage.
    for (uint32_t readOnly : {block, block + 0x4}) {
        model_.AddRegion(kSpace, readOnly, 4,
                         std::make_shared<MaskedRegister>(&model_, readOnly, 0));
    }
}

// Clears the location and the maker inquiry, whose presence bit then reads 0; the regions
// installed for them remain.
void BlockRegisters::RemoveLut() {
    Set(kLutLocation, 0);
    Set(kLutLoInq, 0);
}

// The count is read when a save command arrives, so a new count applies to the next save, not to
// one already pending; 0 saves at once and a negative count never finishes.
void BlockRegisters::SetSaveClearsAfterReads(int reads) {
    std::lock_guard<std::mutex> lock(model_.Mutex());
    state_->saveClearsAfterReads = reads;
}

uint32_t BlockRegisters::SavesDone() {
    std::lock_guard<std::mutex> lock(model_.Mutex());
    return state_->savesDone;
}

// Returns 0 for a channel past the 16 or an offset not in ChannelRegisters(), which reads the same
// as a saved 0.
uint32_t BlockRegisters::SavedChannel(uint32_t channel, uint32_t offset) {
    std::lock_guard<std::mutex> lock(model_.Mutex());
    const auto& offsets = ChannelRegisters();
    if (channel >= state_->channels.size()) return 0;
    for (size_t i = 0; i < offsets.size(); ++i) {
        if (offsets[i] == offset) return state_->channels[channel][i];
    }
    return 0;
}

uint32_t BlockRegisters::LoadsDone() {
    std::lock_guard<std::mutex> lock(model_.Mutex());
    return state_->loadsDone;
}

// Returns a copy taken under the mutex.
std::vector<uint32_t> BlockRegisters::ResetWordsReceived() {
    std::lock_guard<std::mutex> lock(model_.Mutex());
    return state_->resetWords;
}

}  // namespace kx2vcam

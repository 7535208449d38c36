// The camera's side of its video modes: inquiry registers in plain storage, ISO_EN with its one
// writable bit, and a region per custom-mode block that judges new settings when the host asks
// through VALUE_SETTING, recomputes the packet limits and flags what it cannot take.
#include "vcam/VideoModeRegisters.h"

#include <algorithm>

namespace kx2vcam {

namespace {

constexpr uint16_t kSpace = CameraModel::kRegisterSpace;
// Only this top bit of ISO_EN survives a host write; IsoEnableRegister masks every written value
// with it.
constexpr uint32_t kIsoOn = 0x80000000;
// In a VALUE_SETTING read the presence flag and both error bits are ORed in only while error flags
// are on; the request bit starts a judgement when written and shows while that request is pending.
constexpr uint32_t kErrorFlagsPresent = 0x80000000;
constexpr uint32_t kSettingsRequest = 0x40000000;
constexpr uint32_t kImageError = 0x00800000;
constexpr uint32_t kPacketError = 0x00400000;
// Equals Bit(7) of V_FORMAT_INQ and is set only when at least one custom mode is configured.
constexpr uint32_t kFormat7Offered = 0x01000000;
// The camera starts in Format 0 mode 5 (640x480 Y 8) at rate code 3 (15 fps).
constexpr uint32_t kStartMode = 5;
constexpr uint32_t kStartRate = 3;
// The current format, mode and rate codes sit in the top three bits: 5 << 29 gives 0xA0000000 and
// 3 << 29 gives 0x60000000.
constexpr uint32_t kCodeShift = 29;

// Numbers bits from the most significant end, so Bit(0) is 0x80000000 and Bit(5) is 0x04000000,
// the default Format 0 mode inquiry.
uint32_t Bit(uint32_t index) { return 1u << (31 - index); }

// Big-endian quadlet access through the Locked calls, used only from block code, which runs inside
// regions or from Initialise while Install holds the model's mutex.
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

// Quadlets travel big-endian: Decode turns bytes 12 34 56 78 into 0x12345678, and Encode reverses
// it.
uint32_t Decode(const uint8_t* b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

void Encode(uint32_t value, uint8_t* b) {
    b[0] = uint8_t(value >> 24);
    b[1] = uint8_t(value >> 16);
    b[2] = uint8_t(value >> 8);
    b[3] = uint8_t(value);
}

// Bits per pixel of the IIDC colour codings 0..12, as the camera packs them; 0 for none.
uint32_t CodingBits(uint32_t id) {
    static const uint32_t kBits[] = {8, 12, 16, 24, 24, 16, 48, 16, 48, 8, 16, 12, 12};
    // An id past the table, 13 or more, yields 0, which Judge counts as an image error.
    return id < sizeof kBits / sizeof kBits[0] ? kBits[id] : 0;
}

}  // namespace

// Holds the settings shared by every custom-mode block of one VideoModeRegisters, plus one Mode
// entry per block; the owner and the blocks share it through a shared_ptr and touch it under the
// model's mutex.
struct VideoModeRegisters::State {
    // How many VALUE_SETTING reads after a request still show the request bit; 0 clears it at once
    // and a negative count never does.
    int clearsAfterReads = 0;
    bool errorFlagsPresent = true;
    // Counts each request a block takes, as SettingsRequests reports; the Judge run from
    // Initialise is not counted.
    uint32_t requests = 0;
    struct Mode {
        bool pending = false;
        // With readsLeft 2 the first two reads show the request bit and the third finds 0 and
        // clears pending; a negative readsLeft is never decremented, so the bit stays set.
        int readsLeft = 0;
        // Image and packet error bits left by the latest Judge of this block.
        uint32_t errors = 0;
    };
    std::vector<Mode> modes;  // by index into the configured custom modes
};

namespace {

using State = VideoModeRegisters::State;

// ISO_EN: only bit 31 can be written.
class IsoEnableRegister : public Region {
  public:
    IsoEnableRegister(CameraModel* model, uint32_t address) : model_(model), address_(address) {}
    Access Read(uint32_t offset, uint8_t* bytes, uint32_t length) override {
        // Only a single whole-quadlet access at the register itself is accepted; anything else is
        // refused.
        if (offset != 0 || length != 4) return Access::Refused;
        Encode(PeekQuad(model_, address_), bytes);
        return Access::Ok;
    }
    Access Write(uint32_t offset, const uint8_t* bytes, uint32_t length) override {
        if (offset != 0 || length != 4) return Access::Refused;
        // Writing 0xFFFFFFFF stores 0x80000000; every other written bit is dropped.
        PokeQuad(model_, address_, Decode(bytes) & kIsoOn);
        return Access::Ok;
    }

  private:
    CameraModel* model_;
    uint32_t address_;
};

// One custom mode's register block. Inquiries are read-only; position, size, colour coding and
// the high half of BYTE_PER_PACKET take writes, which the camera judges only on a request.
class Format7Block : public Region {
  public:
    Format7Block(CameraModel* model, uint32_t base, Format7ModeConfig config,
                 std::shared_ptr<State> state, size_t index)
        : model_(model), base_(base), config_(config), state_(std::move(state)), index_(index) {}

    // Plain storage at start: the whole sensor, Mono8, the largest packet.
    void Initialise() {
        using R = VideoModeRegisters;
        // Inquiries pack two 16-bit values, the first in the high half, so 1280 and 960 become
        // 0x050003C0.
        Store(R::kMaxImageSizeInq, uint32_t(config_.maxWidth) << 16 | config_.maxHeight);
        Store(R::kUnitSizeInq, uint32_t(config_.widthUnit) << 16 | config_.heightUnit);
        Store(R::kUnitPositionInq, uint32_t(config_.leftUnit) << 16 | config_.topUnit);
        Store(R::kColorCodingInq, config_.colorCodings);
        Store(R::kImagePosition, 0);
        // Rounds the full sensor down to whole size units, so 1283 with unit 8 gives 1280; taking
        // the max with 1 keeps a zero unit from dividing by zero.
        const uint32_t width =
            config_.maxWidth - config_.maxWidth % std::max<uint16_t>(config_.widthUnit, 1);
        const uint32_t height =
            config_.maxHeight - config_.maxHeight % std::max<uint16_t>(config_.heightUnit, 1);
        Store(R::kImageSize, width << 16 | height);
        Store(R::kColorCodingId, 0);
        // Only the high half is set here; Judge fills the low half with the largest packet it
        // allows.
        Store(R::kBytePerPacket, uint32_t(config_.maxPacket) << 16);
        // Judging at start fills PACKET_PARA_INQ and the error bits, so the block reads consistent
        // before any host request.
        Judge();
    }

    Access Read(uint32_t offset, uint8_t* bytes, uint32_t length) override {
        // Any run of whole quadlets is taken and each quadlet is handled as its own register, so a
        // longer read updates VALUE_SETTING's countdown just as a single read does.
        if (offset % 4 != 0 || length % 4 != 0) return Access::Refused;
        for (uint32_t at = 0; at < length; at += 4) Encode(ReadQuadlet(offset + at), bytes + at);
        return Access::Ok;
    }
    Access Write(uint32_t offset, const uint8_t* bytes, uint32_t length) override {
        if (offset % 4 != 0 || length % 4 != 0) return Access::Refused;
        for (uint32_t at = 0; at < length; at += 4) WriteQuadlet(offset + at, Decode(bytes + at));
        return Access::Ok;
    }

  private:
    using R = VideoModeRegisters;

    // Valid because the constructor sizes modes to the configured modes before Install creates
    // blocks with those indices.
    State::Mode& Mode() { return state_->modes[index_]; }
    uint32_t Stored(uint32_t offset) { return PeekQuad(model_, base_ + offset); }
    void Store(uint32_t offset, uint32_t value) { PokeQuad(model_, base_ + offset, value); }

    uint32_t ReadQuadlet(uint32_t offset) {
        // Every register but VALUE_SETTING reads back its stored value; VALUE_SETTING is built
        // afresh on each read and is never stored.
        if (offset != R::kValueSetting) return Stored(offset);
        State::Mode& mode = Mode();
        uint32_t value = 0;
        if (mode.pending) {
            if (mode.readsLeft == 0) {
                mode.pending = false;
            } else {
                if (mode.readsLeft > 0) --mode.readsLeft;
                value |= kSettingsRequest;
            }
        }
        // With error flags off the read is just the request bit or 0, hiding any errors Judge
        // found.
        if (state_->errorFlagsPresent) value |= kErrorFlagsPresent | mode.errors;
        return value;
    }

    void WriteQuadlet(uint32_t offset, uint32_t value) {
        switch (offset) {
            case R::kImagePosition:
            case R::kImageSize:
                Store(offset, value);
                break;
            case R::kColorCodingId:
                // Keeps only the top byte, which Judge reads as the coding id.
                Store(offset, value & 0xFF000000);
                break;
            case R::kBytePerPacket:
                // The host may change only the high half; the low half keeps the maximum the
                // camera last computed.
                Store(offset, (value & 0xFFFF0000) | (Stored(offset) & 0xFFFF));
                break;
            case R::kValueSetting:
                // Other VALUE_SETTING bits are ignored, and settings written earlier are not
                // checked until a request arrives.
                if (value & kSettingsRequest) Request();
                break;
            default:
                break;  // inquiries do not change
        }
    }

    void Request() {
        ++state_->requests;
        // Judges before arming, so the error bits are already current when the request bit first
        // shows as pending.
        Judge();
        State::Mode& mode = Mode();
        mode.readsLeft = state_->clearsAfterReads;
        // With clearsAfterReads 0 the request never shows as pending, so the very next read
        // already reports it done.
        mode.pending = mode.readsLeft != 0;
    }

    // The camera's own rules: the image inside the sensor on whole units in a coding it has;
    // the packet a whole number of units no larger than one frame needs or the bus carries.
    void Judge() {
        const uint32_t position = Stored(R::kImagePosition);
        const uint32_t size = Stored(R::kImageSize);
        const uint32_t left = position >> 16, top = position & 0xFFFF;
        const uint32_t width = size >> 16, height = size & 0xFFFF;
        const uint32_t coding = Stored(R::kColorCodingId) >> 24;
        const uint32_t bits = CodingBits(coding);
        // The image must be non-empty, on whole units, inside the sensor, and in a coding that
        // CodingBits knows and COLOR_CODING_INQ offers.
        const bool imageOk = width != 0 && height != 0 && OnUnit(width, config_.widthUnit) &&
                             OnUnit(height, config_.heightUnit) && OnUnit(left, config_.leftUnit) &&
                             OnUnit(top, config_.topUnit) && left + width <= config_.maxWidth &&
                             top + height <= config_.maxHeight && bits != 0 &&
                             (config_.colorCodings & Bit(coding)) != 0;

        const uint32_t unit = config_.packetUnit;
        uint32_t maxPacket = config_.maxPacket;
        if (imageOk && unit != 0) {
            // Computed in 64 bits so a 65535x65535 frame at 48 bits cannot overflow; for example,
            // 16x2 Mono8 gives 32 bytes.
            const uint64_t frameBytes = uint64_t(width) * height * bits / 8;
            // Rounds up to whole packet units, so 33 bytes with unit 8 becomes 40.
            const uint64_t frameUnits = (frameBytes + unit - 1) / unit * unit;
            // The defaults, 1280x960 Mono8, need 1228800 bytes, so the maximum stays 4096, while a
            // 16x2 Mono8 image caps it at 32; a rejected image leaves the configured maximum.
            maxPacket = uint32_t(std::min<uint64_t>(maxPacket, frameUnits));
        }
        Store(R::kPacketParaInq, unit << 16 | maxPacket);
        const uint32_t bytesPerPacket = Stored(R::kBytePerPacket) >> 16;
        // Keeps the host's requested size in the high half and publishes the new maximum in the
        // low half.
        Store(R::kBytePerPacket, bytesPerPacket << 16 | maxPacket);
        const bool packetOk = bytesPerPacket != 0 && unit != 0 && bytesPerPacket % unit == 0 &&
                              bytesPerPacket <= maxPacket;
        Mode().errors = (imageOk ? 0 : kImageError) | (packetOk ? 0 : kPacketError);
    }

    // A zero unit places no constraint on the value.
    static bool OnUnit(uint32_t value, uint32_t unit) { return unit == 0 || value % unit == 0; }

    CameraModel* model_;
    uint32_t base_;
    Format7ModeConfig config_;
    std::shared_ptr<State> state_;
    size_t index_;
};

}  // namespace

VideoModeRegisters::VideoModeRegisters(CameraModel& model, VideoModeConfig config)
    : model_(model), config_(std::move(config)), state_(std::make_shared<State>()) {
    // Sized before Install so each block's index names a valid entry.
    state_->modes.resize(config_.format7Modes.size());
    Install();
}

VideoModeConfig VideoModeRegisters::ConfigFromStorage(CameraModel& model, uint32_t commandBase) {
    VideoModeConfig config;
    config.commandBase = commandBase;
    for (uint32_t f = 0; f < 3; ++f) {
        // V_MODE_INQ of Formats 0 to 2 sit at 0x180, 0x184 and 0x188 from the command base.
        config.modeInquiry[f] = model.PeekQuadlet(kSpace, commandBase + kVModeInq0 + 4 * f);
    }
    config.format7Modes.clear();
    // Holds mode 0's block address as a quadlet count from kSpaceStart, or 0 when no block is
    // offered; only mode 0 is read, and its other fields keep their defaults.
    const uint32_t q = model.PeekQuadlet(kSpace, commandBase + kVCsrInq7_0);
    if (q != 0) {
        Format7ModeConfig mode;
        // Turns the quadlet count into an offset from the command base: q 0x3C2000 gives
        // 0xF0F08000, which is 0x8000 past 0xF0F00000.
        mode.blockCommandOffset = kSpaceStart + 4 * q - commandBase;
        const uint32_t maxSize = model.PeekQuadlet(kSpace, kSpaceStart + 4 * q);
        // A zero max size keeps the default 1280x960.
        if (maxSize != 0) {
            mode.maxWidth = uint16_t(maxSize >> 16);
            mode.maxHeight = uint16_t(maxSize & 0xFFFF);
        }
        config.format7Modes.push_back(mode);
    }
    return config;
}

void VideoModeRegisters::Install() {
    uint32_t formats = 0;
    for (uint32_t f = 0; f < 3; ++f) {
        const uint32_t modes = config_.modeInquiry[f];
        model_.PokeQuadlet(kSpace, Address(kVModeInq0 + 4 * f), modes);
        if (modes != 0) formats |= Bit(f);
        // Each of the eight modes of a format gets the shared rate inquiry if its mode bit is set
        // and 0 otherwise; Format 0 mode 5 lands at 0x200 + 4*5 = 0x214.
        for (uint32_t m = 0; m < 8; ++m) {
            const uint32_t rates = (modes & Bit(m)) != 0 ? config_.rateInquiry : 0;
            model_.PokeQuadlet(kSpace, Address(kVRateInq0_0 + 32 * f + 4 * m), rates);
        }
    }
    uint32_t customModes = 0;
    for (size_t i = 0; i < config_.format7Modes.size(); ++i) {
        const Format7ModeConfig& mode = config_.format7Modes[i];
        customModes |= Bit(mode.mode);
        const uint32_t base = Address(mode.blockCommandOffset);
        // CSR_INQ_7_m stores the block address as a quadlet count from kSpaceStart, the inverse of
        // ConfigFromStorage's decoding.
        model_.PokeQuadlet(kSpace, Address(kVCsrInq7_0 + 4 * mode.mode), (base - kSpaceStart) / 4);
        auto block = std::make_shared<Format7Block>(&model_, base, mode, state_, i);
        {
            // The block's storage helpers use the Locked calls, so Initialise runs with the
            // model's mutex held and before the region is added for the bus.
            std::lock_guard<std::mutex> lock(model_.Mutex());
            block->Initialise();
        }
        model_.AddRegion(kSpace, base, kBlockSize, block);
    }
    if (customModes != 0) formats |= kFormat7Offered;
    model_.PokeQuadlet(kSpace, Address(kVFormatInq), formats);
    model_.PokeQuadlet(kSpace, Address(kVModeInq7), customModes);

    model_.PokeQuadlet(kSpace, Address(kCurVFormat), 0);
    model_.PokeQuadlet(kSpace, Address(kCurVMode), kStartMode << kCodeShift);
    model_.PokeQuadlet(kSpace, Address(kCurVFrmRate), kStartRate << kCodeShift);
    // ISO_EN is zeroed in storage before its masking region is added.
    model_.PokeQuadlet(kSpace, Address(kIsoEnable), 0);
    model_.AddRegion(kSpace, Address(kIsoEnable), 4,
                     std::make_shared<IsoEnableRegister>(&model_, Address(kIsoEnable)));
}

const Format7ModeConfig* VideoModeRegisters::FindMode(uint32_t mode) const {
    for (const Format7ModeConfig& config : config_.format7Modes) {
        // The first match wins, so a later block with a duplicate mode number is never found.
        if (config.mode == mode) return &config;
    }
    return nullptr;
}

uint32_t VideoModeRegisters::Get(uint32_t offset) {
    return model_.PeekQuadlet(kSpace, Address(offset));
}

void VideoModeRegisters::Set(uint32_t offset, uint32_t value) {
    model_.PokeQuadlet(kSpace, Address(offset), value);
}

uint32_t VideoModeRegisters::ModeAddress(uint32_t mode, uint32_t offset) const {
    const Format7ModeConfig* config = FindMode(mode);
    // Returns 0 when no custom mode has that number.
    return config == nullptr ? 0 : Address(config->blockCommandOffset) + offset;
}

uint32_t VideoModeRegisters::GetModeRegister(uint32_t mode, uint32_t offset) {
    return model_.PeekQuadlet(kSpace, ModeAddress(mode, offset));
}

void VideoModeRegisters::SetModeRegister(uint32_t mode, uint32_t offset, uint32_t value) {
    model_.PokeQuadlet(kSpace, ModeAddress(mode, offset), value);
}

void VideoModeRegisters::SetSettingsClearsAfterReads(int reads) {
    // Locked because blocks read this state under the same mutex while serving the bus.
    std::lock_guard<std::mutex> lock(model_.Mutex());
    state_->clearsAfterReads = reads;
}

void VideoModeRegisters::SetErrorFlagsPresent(bool present) {
    std::lock_guard<std::mutex> lock(model_.Mutex());
    state_->errorFlagsPresent = present;
}

uint32_t VideoModeRegisters::SettingsRequests() {
    std::lock_guard<std::mutex> lock(model_.Mutex());
    return state_->requests;
}

}  // namespace kx2vcam

// The virtual camera's boot monitor: registers, memory windows, erase, jump and faults.
#include "vcam/BootMonitor.h"

#include <cstring>

#include "library/foundation/CameraConstants.h"
#include "vcam/Profiles.h"

namespace kx2vcam {

namespace {

// Monitor register offsets from a window's base.
constexpr uint32_t kState = 0;
// Offsets below kChannelStride answer in both the main and the mirror window; offsets from
// kChannelStride up are served only through the main window.
constexpr uint32_t kVendor = 4;
constexpr uint32_t kVersion = 8;
constexpr uint32_t kHardwareInfo = 32;
constexpr uint32_t kJump = 96;
constexpr uint32_t kErase = 100;
constexpr uint32_t kChipId = 104;
constexpr uint32_t kFlashBase = 108;
constexpr uint32_t kFlags = 112;
constexpr uint32_t kChannelCount = 0xFF00;
// Fifteen status words, 16 bytes apart, one per possible memory channel; a slot reads 1 while its
// index is below the configured channel count.
constexpr uint32_t kChannelStatus = 0xFF10;
// EEPROM channel n sits at (n + 1) x kChannelStride as eight words, so channel 1 word 2 is at
// 0x20008: 0x20008 / 0x10000 - 1 = 1, and (0x20008 % 0x10000) / 4 = 2.
constexpr uint32_t kChannelStride = 0x10000;
// The tweak words fall inside channel 0's stride past its eight words, so the register handlers
// test them before the channel lookup.
constexpr uint32_t kTweakWord = 0x10020;
constexpr uint32_t kTweakBytes = 0x10024;
constexpr uint32_t kTweakByteWords = 64;
constexpr uint32_t kMainWindowSize = 0x100000;
// At 0x10000 bytes the mirror window never reaches the tweak or channel offsets.
constexpr uint32_t kMirrorWindowSize = 0x10000;
// Longest a restart's bus reset waits for the host to finish its transaction.
constexpr std::chrono::milliseconds kLeaveHoldLimit{2000};

// Image header fields: every image of a package and every flash block begins with this header.
constexpr uint32_t kHeaderSize = 64;
// Byte offset of the version word inside an image header, read by ImageVersionAt.
constexpr uint32_t kHeaderVersion = 36;
// A version word of all ones is an erased field and counts as no version.
constexpr uint32_t kNoVersion = 0xFFFFFFFF;

// Reverses byte order, e.g. 0x11223344 becomes 0x44332211; used where a big-endian camera's words
// meet the little-endian layout.
uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// CRC-16 with polynomial 0x1021 and initial value 0xFFFF, bits taken most significant first and no
// final inversion; image headers store it next to its complement.
uint16_t crc16(const uint8_t* p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint16_t(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

// Little-endian packing, the byte order of image headers and of RAM words.
void putLe32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * k));
}
uint32_t getLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Registers travel in bus order (most significant byte first).
void putBus32(uint8_t* p, uint32_t v) {
    // Register values and non-flash memory words reach the bus most significant byte first.
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (24 - 8 * k));
}
uint32_t getBus32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Splits each bus access to a monitor register window into quadlets for ReadRegister or
// WriteRegister, telling that call which window it came through.
class RegisterWindow : public Region {
  public:
    RegisterWindow(std::shared_ptr<BootMonitor> monitor, bool main)
        : monitor_(std::move(monitor)), main_(main) {}
    Access Read(uint32_t offset, uint8_t* bytes, uint32_t length) override {
        // Only whole, quadlet-aligned accesses are answered; a 2-byte or misaligned request is
        // refused outright.
        if ((offset & 3) != 0 || (length & 3) != 0) return Access::Refused;
        for (uint32_t q = 0; q < length; q += 4) {
            uint32_t v = 0;
            Access a = monitor_->ReadRegister(offset + q, main_, &v);
            if (a != Access::Ok) return a;
            putBus32(bytes + q, v);
        }
        return Access::Ok;
    }
    Access Write(uint32_t offset, const uint8_t* bytes, uint32_t length) override {
        if ((offset & 3) != 0 || (length & 3) != 0) return Access::Refused;
        for (uint32_t q = 0; q < length; q += 4) {
            // Quadlets are applied in order and the loop stops at the first one not answered Ok,
            // so earlier quadlets of a multi-quadlet write stay applied.
            Access a = monitor_->WriteRegister(offset + q, main_, getBus32(bytes + q));
            if (a != Access::Ok) return a;
        }
        return Access::Ok;
    }

  private:
    std::shared_ptr<BootMonitor> monitor_;
    bool main_;
};

// Turns a window-relative offset back into the absolute bus address by adding base_, so ReadMemory
// and WriteMemory dispatch the flash, RAM and reset windows on real addresses.
class MemoryWindow : public Region {
  public:
    MemoryWindow(std::shared_ptr<BootMonitor> monitor, uint32_t base)
        : monitor_(std::move(monitor)), base_(base) {}
    Access Read(uint32_t offset, uint8_t* bytes, uint32_t length) override {
        return monitor_->ReadMemory(base_ + offset, bytes, length);
    }
    Access Write(uint32_t offset, const uint8_t* bytes, uint32_t length) override {
        return monitor_->WriteMemory(base_ + offset, bytes, length);
    }

  private:
    std::shared_ptr<BootMonitor> monitor_;
    uint32_t base_;
};

}  // namespace

// Builds a monitor image: a 64-byte header filled with 0xFF except the fields set below, then 1024
// pattern bytes; ValidImageAt accepts it because the header carries the body's CRC, its
// complement, header length 64 and body length 1024.
std::vector<uint8_t> BootMonitor::MonitorImage(uint32_t address, uint32_t totalLength) {
    const uint32_t body = 1024;
    std::vector<uint8_t> image(64 + body, 0xFF);
    // The pattern depends on the address, so the two boot copies differ: at address 0x10000 byte i
    // is uint8_t(i x 7 + 0x10).
    for (uint32_t i = 0; i < body; ++i) image[64 + i] = uint8_t(i * 7 + (address >> 12));
    uint16_t crc = crc16(image.data() + 64, body);
    putLe32(&image[0], 0xEA00000E);
    image[4] = uint8_t(crc);
    image[5] = uint8_t(crc >> 8);
    image[6] = uint8_t(~crc);
    image[7] = uint8_t(~crc >> 8);
    image[8] = 64;
    image[9] = 0;
    putLe32(&image[12], body);
    // Total length is the room left in the sector from the image's start, passed in by the
    // constructor.
    putLe32(&image[16], totalLength);
    // The entry point is the first body byte, right after the 64-byte header; ValidMonitorAt reads
    // it back from offset 20.
    putLe32(&image[20], address + 64);
    putLe32(&image[32], 0x5E000000);
    // Version word at kHeaderVersion.
    putLe32(&image[36], 0x100);
    std::memcpy(&image[40], "MONI", 4);
    return image;
}

// EEPROM words and tweak bytes start as all ones and RAM as zeros before the loop below fills each
// channel's fixed words.
BootMonitor::BootMonitor(CameraModel& model, const BootMonitorConfig& config)
    : model_(model),
      config_(config),
      flash_(std::make_shared<Flash>(config.flashBase, config.chipId)),
      state_(kx2shared::kMonitorIdleWord),
      execution_(0),
      eeprom_(size_t(config.channelCount) * 8, 0xFFFFFFFF),
      tweakBytes_(kTweakByteWords, 0xFFFFFFFF),
      ram_(kRamSize, 0) {
    // Every channel gets the same fixed words and the serial number in word 5; words 2, 4, 6 and 7
    // stay 0xFFFFFFFF.
    for (uint32_t n = 0; n < config.channelCount; ++n) {
        eeprom_[n * 8 + 0] = 0x2001FECA;
        eeprom_[n * 8 + 1] = 1;
        eeprom_[n * 8 + 3] = 0xFFFFFF00;
        eeprom_[n * 8 + 5] = config.serialNumber;
    }
    if (config.writeMonitorCopies) {
        // A boot address outside any flash sector gets no copy. With a sector at 0x1000 of size
        // 0x1000, a copy at 0x1800 records a total length of 0x1000 - 0x800 = 0x800.
        for (uint32_t address : {config.bootAddress0, config.bootAddress1}) {
            uint32_t start = 0, size = 0;
            if (!flash_->SectorAt(address, &start, &size)) continue;
            std::vector<uint8_t> image = MonitorImage(address, size - (address - start));
            flash_->Store(address, image.data(), uint32_t(image.size()));
        }
    }
    if (config.writeHardwareInfoCopy) {
        uint8_t words[8];
        uint32_t serial = config.serialNumber, word1 = config.hardwareWords[0];
        // The two words are swapped first so that, stored little-endian, they land in the
        // big-endian camera's byte order.
        if (config.bigEndian) {
            serial = swap32(serial);
            word1 = swap32(word1);
        }
        putLe32(words, serial);
        putLe32(words + 4, word1);
        flash_->Store(config.flashBase + 0x40, words, 8);
    }
    // Runs after the flash is filled so BootEntry can find a monitor copy; with none valid it
    // keeps the initial execution address 0.
    execution_ = BootEntry();
}

BootMonitor::~BootMonitor() {
    // Held restarts are released first so background threads waiting on released_ wake and the
    // joins below do not wait out a hold delay.
    ReleaseRestarts();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        // The list is swapped out under threadMutex_ and joined without that lock held.
        threads.swap(threads_);
    }
    for (auto& t : threads) {
        if (t.joinable()) t.join();
    }
}

std::shared_ptr<BootMonitor> BootMonitor::Install(CameraModel& model,
                                                  const BootMonitorConfig& config) {
    // Each window holds a shared_ptr to the monitor, so the monitor lives as long as the model
    // keeps those regions.
    std::shared_ptr<BootMonitor> monitor(new BootMonitor(model, config));
    // The guard reaches the monitor through a raw pointer; the flash it is set on is held by the
    // monitor itself.
    monitor->flash_->SetWriteGuard([raw = monitor.get()](uint32_t address, uint32_t length) {
        return raw->FlashGuard(address, length);
    });
    model.AddRegion(CameraModel::kRegisterSpace, kMainBase, kMainWindowSize,
                    std::make_shared<RegisterWindow>(monitor, true));
    model.AddRegion(CameraModel::kRegisterSpace, kMirrorBase, kMirrorWindowSize,
                    std::make_shared<RegisterWindow>(monitor, false));
    model.AddRegion(CameraModel::kMemorySpace, config.flashBase, monitor->flash_->Size(),
                    std::make_shared<MemoryWindow>(monitor, config.flashBase));
    model.AddRegion(CameraModel::kMemorySpace, kRamBase, kRamSize,
                    std::make_shared<MemoryWindow>(monitor, kRamBase));
    model.AddRegion(CameraModel::kMemorySpace, kResetWord, 4,
                    std::make_shared<MemoryWindow>(monitor, kResetWord));
    model.AddRegion(CameraModel::kMemorySpace, kMicroblazeReset, 4,
                    std::make_shared<MemoryWindow>(monitor, kMicroblazeReset));
    // Publishes the installed application's version in the firmware version register right away.
    monitor->ReportRunningFirmware();
    return monitor;
}

// Header words are stored little-endian and swapped when the image belongs to a big-endian camera.
uint32_t BootMonitor::ImageHeader::Word(uint32_t offset) const {
    const uint32_t value = getLe32(&bytes[offset]);
    return bigEndian ? swap32(value) : value;
}

uint16_t BootMonitor::ImageHeader::Half(uint32_t offset) const {
    const uint16_t value = uint16_t(bytes[offset] | bytes[offset + 1] << 8);
    return bigEndian ? uint16_t(value >> 8 | value << 8) : value;
}

// Validates in order: the address lies in a flash sector, 64 header bytes can be read, the CRC at
// 4 equals the complement of the half at 6, the header length at 8 is 32 to 1024, the body (length
// at 12) ends inside the flash, and the body's CRC matches.
bool BootMonitor::ValidImageAt(uint32_t address, bool bigEndian, ImageHeader* header) {
    uint32_t start = 0, size = 0;
    if (!flash_->SectorAt(address, &start, &size)) return false;
    header->bytes = flash_->Contents(address, kHeaderSize);
    header->bigEndian = bigEndian;
    if (header->bytes.size() != kHeaderSize) return false;
    const uint16_t crc = header->Half(4);
    const uint32_t headerLength = header->Half(8), check = header->Word(12);
    if (crc != uint16_t(~header->Half(6)) || headerLength < 32 || headerLength > 1024) {
        return false;
    }
    // Done in 64 bits so a large length near the top of the address space cannot wrap round and
    // pass.
    if (uint64_t(address) + headerLength + check > uint64_t(flash_->Base()) + flash_->Size()) {
        return false;
    }
    std::vector<uint8_t> body = flash_->Contents(address + headerLength, check);
    return crc16(body.data(), body.size()) == crc;
}

bool BootMonitor::ValidMonitorAt(uint32_t address, uint32_t* entry) {
    ImageHeader header;  // the monitor images' headers are little-endian on every camera here
    if (!ValidImageAt(address, false, &header)) return false;
    *entry = header.Word(20);
    // An entry of zero counts as no monitor, even with a valid CRC.
    return *entry != 0;
}

bool BootMonitor::ImageVersionAt(uint32_t address, uint32_t* version) {
    ImageHeader header;
    if (!ValidImageAt(address, config_.bigEndian, &header)) return false;
    *version = header.Word(kHeaderVersion);
    return *version != kNoVersion;
}

// Without a valid application image or with an all-ones version the register keeps its current
// value.
void BootMonitor::ReportRunningFirmware() {
    uint32_t version = 0;
    if (!ImageVersionAt(config_.applicationAddress, &version)) return;
    model_.PokeQuadlet(CameraModel::kRegisterSpace, kCommandRegisterBase + kFirmwareVersionRegister,
                       version);
}

// Tries boot copy 0, then boot copy 1; with neither valid the current execution address stays.
uint32_t BootMonitor::BootEntry() {
    uint32_t entry = 0;
    if (ValidMonitorAt(config_.bootAddress0, &entry)) return entry;
    if (ValidMonitorAt(config_.bootAddress1, &entry)) return entry;
    return execution_;
}

// Threads are kept, not detached, so the destructor and JoinBackground can join them.
void BootMonitor::InBackground(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(threadMutex_);
    threads_.emplace_back(std::move(work));
}

void BootMonitor::Boot(uint32_t entry, bool startsFirmware) {
    // Called with mutex_ and, as every access's region is, with the model's lock held.
    state_ = kx2shared::kMonitorIdleWord;
    execution_ = entry;
    // Marking the erase done abandons any pending erase: later polls read 1 and never erase the
    // sector.
    eraseDone_ = true;
    ++restarts_;
    // The camera stops answering at once, as a camera that resets does, whenever the work
    // below gets to run: no answer after the acknowledgement comes from the firmware it ran
    // before. It leaves the bus only after the acknowledgement of the command that restarted it
    // has gone out and the host has finished the transaction it belongs to (the host checks
    // that the bus did not reset meanwhile).
    model_.BeginRestartLocked();
    const int leave = config_.leaveAfterMs, rejoin = config_.rejoinAfterMs;
    // Accesses are dropped until the leave and rejoin delays have both passed, e.g. 100 ms leave
    // and 300 ms rejoin give 400 ms.
    offlineUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(leave + rejoin);
    // Silent until the camera has really left too: on a busy machine the leave can come later
    // than the time above, and a monitor answering meanwhile would lose its camera mid-session.
    ++leavesPending_;
    // A default time point lies in the past, so without a hold the wait below returns at once.
    std::chrono::steady_clock::time_point heldUntil{};
    // A hold applies to every restart, or only to those that start firmware when holdFirmwareOnly_
    // is set.
    if (holding_ && (startsFirmware || !holdFirmwareOnly_)) {
        heldUntil = std::chrono::steady_clock::now() + holdDelay_;
    }
    // The release count is captured by value, so any ReleaseRestarts after this point, which bumps
    // releases_, ends the wait early.
    InBackground([this, leave, rejoin, heldUntil, releases = releases_] {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            released_.wait_until(lock, heldUntil, [&] { return releases_ != releases; });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(leave));
        model_.AwaitHostTransaction(kLeaveHoldLimit);
        // Reread after the leave delay, so the firmware version register reflects what the flash
        // holds at restart.
        ReportRunningFirmware();
        model_.Restart(rejoin);
        std::lock_guard<std::mutex> lock(mutex_);
        // Only now can Offline end, even if offlineUntil_ passed long ago.
        --leavesPending_;
    });
}

// Callers hold mutex_.
bool BootMonitor::Offline() {
    return powerLost_ || leavesPending_ > 0 || std::chrono::steady_clock::now() < offlineUntil_;
}

Access BootMonitor::FlashGuard(uint32_t address, uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Offline()) return Access::Dropped;
    // Programming needs the monitor armed through its state register.
    if (state_ != kx2shared::kMonitorArmedWord) return Access::Refused;
    // The flash cannot be programmed in the bank the monitor runs from.
    if (flash_->BankOf(address) == flash_->BankOf(execution_) ||
        flash_->BankOf(address + length - 1) == flash_->BankOf(execution_)) {
        return Access::Refused;
    }
    return Access::Ok;
}

Access BootMonitor::ReadRegister(uint32_t offset, bool mainWindow, uint32_t* value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Offline()) return Access::Dropped;
    // Eight hardware info words at offsets 32-63, e.g. offset 56 gives index 6, boot address 0.
    if (offset >= kHardwareInfo && offset < kHardwareInfo + 32) {
        const uint32_t words[8] = {config_.serialNumber,
                                   config_.hardwareWords[0],
                                   config_.hardwareWords[1],
                                   config_.hardwareWords[2],
                                   0xFFFFFFFF,
                                   0xFFFFFFFF,
                                   config_.bootAddress0,
                                   config_.bootAddress1};
        *value = words[(offset - kHardwareInfo) / 4];
        return Access::Ok;
    }
    // With channelCount 2, 0xFF10 and 0xFF20 read 1 and 0xFF30 through 0xFFF0 read 0.
    if (offset >= kChannelStatus && offset < kChannelStatus + 16 * 15 && (offset & 15) == 0) {
        *value = (offset - kChannelStatus) / 16 < config_.channelCount ? 1 : 0;
        return Access::Ok;
    }
    if (mainWindow && offset >= kChannelStride) {
        if (offset == kTweakWord) {
            *value = tweakWord_;
            return Access::Ok;
        }
        if (offset >= kTweakBytes && offset < kTweakBytes + 4 * kTweakByteWords) {
            *value = tweakBytes_[(offset - kTweakBytes) / 4];
            return Access::Ok;
        }
        // Offset 0x10000 maps to channel 0, word 0; word 8 and up in any channel is refused.
        uint32_t channel = offset / kChannelStride - 1, word = (offset % kChannelStride) / 4;
        if (channel < config_.channelCount && word < 8) {
            *value = eeprom_[channel * 8 + word];
            return Access::Ok;
        }
        return Access::Refused;
    }
    switch (offset) {
        case kState:
            *value = stayBusy_ ? kx2shared::kMonitorBusyWord : state_;
            return Access::Ok;
        case kVendor:
            *value = kx2shared::kMakerVendorId;
            return Access::Ok;
        case kVersion:
            *value = kx2shared::kMonitorInterfaceVersion;
            return Access::Ok;
        case kJump:
            *value = execution_;
            return Access::Ok;
        case kErase:
            // The erase completes on polls: each read counts down and the read reaching zero
            // erases the sector and reads 1, so erasePolls 3 reads 0, 0, 1. With
            // EraseNeverFinishes the count is not consumed and the register stays 0.
            if (!eraseDone_ && !eraseNeverFinishes_ && erasePollsLeft_ > 0 &&
                --erasePollsLeft_ == 0) {
                flash_->EraseSector(eraseSector_);
                eraseDone_ = true;
            }
            *value = eraseDone_ ? 1 : 0;
            return Access::Ok;
        case kChipId:
            *value = config_.chipId;
            return Access::Ok;
        case kFlashBase:
            *value = config_.flashBase;
            return Access::Ok;
        case kFlags:
            // Cameras without the flags word refuse it; bit 0 reports a big-endian camera.
            if (!config_.hasFlagsWord) return Access::Refused;
            *value = config_.bigEndian ? 1 : 0;
            return Access::Ok;
        case kChannelCount:
            *value = config_.channelCount;
            return Access::Ok;
        default:
            return Access::Refused;
    }
}

Access BootMonitor::WriteRegister(uint32_t offset, bool mainWindow, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Offline()) return Access::Dropped;
    // Taken at entry; StayBusy blocks every armed command even after an earlier arming.
    const bool armed = state_ == kx2shared::kMonitorArmedWord && !stayBusy_;
    // Tweak and EEPROM words can be written in any monitor state, armed or not.
    if (mainWindow && offset >= kChannelStride) {
        if (offset == kTweakWord) {
            tweakWord_ = value;
            return Access::Ok;
        }
        if (offset >= kTweakBytes && offset < kTweakBytes + 4 * kTweakByteWords) {
            tweakBytes_[(offset - kTweakBytes) / 4] = value;
            return Access::Ok;
        }
        uint32_t channel = offset / kChannelStride - 1, word = (offset % kChannelStride) / 4;
        if (channel < config_.channelCount && word < 8) {
            eeprom_[channel * 8 + word] = value;
            return Access::Ok;
        }
        return Access::Refused;
    }
    switch (offset) {
        case kState:
            // Only the arm word is accepted; under StayBusy the write is acknowledged but changes
            // nothing.
            if (value != kx2shared::kMonitorArmedWord) return Access::Refused;
            if (!stayBusy_) state_ = kx2shared::kMonitorArmedWord;
            return Access::Ok;
        case kJump: {
            if (!armed) return Access::Refused;
            // Big-endian cameras write the jump address byte-swapped.
            uint32_t entry = config_.bigEndian ? swap32(value) : value;
            uint32_t copy = 0;
            // A jump into RAM just past a 64-byte header: if RAM starts with exactly the boot-zero
            // patch program, its bytes after the header are stored at the reference offset, and
            // the monitor reboots either way.
            if (entry == kRamBase + 64) {
                static constexpr kx2shared::BootZeroPatchProgram program =
                    kx2shared::MakeBootZeroPatchProgram();
                if (std::memcmp(ram_.data(), program.bytes, sizeof program.bytes) == 0) {
                    flash_->Store(config_.flashBase + kx2shared::kBootZeroReferenceOffset,
                                  program.bytes + 64, kx2shared::kBootZeroReferenceSize);
                }
                Boot(BootEntry(), false);
            } else if (entry != 0 &&
                       ((ValidMonitorAt(config_.bootAddress0, &copy) && copy == entry) ||
                        (ValidMonitorAt(config_.bootAddress1, &copy) && copy == entry))) {
                Boot(entry, false);
            } else {
                // The application runs; its monitor answers idle.
                Boot(BootEntry(), true);
            }
            return Access::Ok;
        }
        case kErase: {
            if (!armed) return Access::Refused;
            uint32_t start = 0, size = 0;
            // The value must be the exact start of a sector outside the bank the monitor runs
            // from; the erase itself waits for polls of kErase.
            if (!flash_->SectorAt(value, &start, &size) || start != value ||
                flash_->BankOf(value) == flash_->BankOf(execution_)) {
                return Access::Refused;
            }
            eraseSector_ = value;
            eraseDone_ = false;
            // erasePolls 0 is treated as 1, so the first poll finishes the erase.
            erasePollsLeft_ = config_.erasePolls == 0 ? 1 : config_.erasePolls;
            ++erases_;
            return Access::Ok;
        }
        default:
            return Access::Refused;
    }
}

Access BootMonitor::ReadMemory(uint32_t address, uint8_t* bytes, uint32_t length) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Offline()) return Access::Dropped;
    }
    // Flash reads go to the flash object with mutex_ released; the range must fit wholly inside
    // the flash.
    if (address >= flash_->Base() &&
        uint64_t(address) + length <= uint64_t(flash_->Base()) + flash_->Size()) {
        return flash_->Read(address - flash_->Base(), bytes, length);
    }
    if ((address & 3) != 0 || (length & 3) != 0) return Access::Refused;
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t q = 0; q < length; q += 4) {
        uint8_t word[4] = {0, 0, 0, 0};
        uint32_t at = address + q;
        // RAM and the reset word hold words little-endian and are sent reversed into bus order: a
        // reset word 0x12345678 is stored 78 56 34 12 and read as 12 34 56 78. Other addresses,
        // such as the second reset word, read zero.
        if (at >= kRamBase && at < kRamBase + kRamSize) {
            std::memcpy(word, &ram_[at - kRamBase], 4);
        } else if (at == kResetWord) {
            putLe32(word, resetWord_);
        }
        for (int k = 0; k < 4; ++k) bytes[q + k] = word[3 - k];
    }
    return Access::Ok;
}

Access BootMonitor::WriteMemory(uint32_t address, const uint8_t* bytes, uint32_t length) {
    if (address >= flash_->Base() &&
        uint64_t(address) + length <= uint64_t(flash_->Base()) + flash_->Size()) {
        {
            // mutex_ is let go before the flash write: FlashGuard, the flash's write guard, takes
            // mutex_ itself.
            std::lock_guard<std::mutex> lock(mutex_);
            if (Offline()) return Access::Dropped;
        }
        return flash_->Write(address - flash_->Base(), bytes, length);
    }
    if ((address & 3) != 0 || (length & 3) != 0) return Access::Refused;
    std::lock_guard<std::mutex> lock(mutex_);
    if (Offline()) return Access::Dropped;
    for (uint32_t q = 0; q < length; q += 4) {
        uint8_t word[4];
        for (int k = 0; k < 4; ++k) word[k] = bytes[q + 3 - k];
        uint32_t at = address + q;
        if (at >= kRamBase && at < kRamBase + kRamSize) {
            std::memcpy(&ram_[at - kRamBase], word, 4);
        } else if (at == kResetWord) {
            resetWord_ = getLe32(word);
            // The reset word is stored whatever its value, but only the monitor's reset value
            // reboots, starting the firmware.
            if (resetWord_ == kx2shared::kMonitorResetValue) {
                Boot(BootEntry(), true);
            }
        } else if (at == kMicroblazeReset && getLe32(word) == 0) {
            Boot(BootEntry(), true);
        }
    }
    return Access::Ok;
}

uint32_t BootMonitor::State() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}
uint32_t BootMonitor::ExecutionAddress() {
    std::lock_guard<std::mutex> lock(mutex_);
    return execution_;
}
int BootMonitor::RestartCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return restarts_;
}
int BootMonitor::EraseCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return erases_;
}
uint32_t BootMonitor::EepromWord(uint32_t channel, uint32_t word) {
    std::lock_guard<std::mutex> lock(mutex_);
    // at() throws for an index past the EEPROM table.
    return eeprom_.at(channel * 8 + word);
}
void BootMonitor::SetEepromWord(uint32_t channel, uint32_t word, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    eeprom_.at(channel * 8 + word) = value;
}
uint32_t BootMonitor::TweakWord() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tweakWord_;
}
uint8_t BootMonitor::TweakByte(uint32_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Byte index selects word index / 4 and, from the least significant end, byte index % 4: index
    // 5 is bits 8-15 of word 1.
    return uint8_t(tweakBytes_.at(index / 4) >> (8 * (index % 4)));
}

void BootMonitor::StayBusy(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    stayBusy_ = on;
}
void BootMonitor::EraseNeverFinishes(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    eraseNeverFinishes_ = on;
}

void BootMonitor::LosePowerAfterFlashBytes(uint32_t bytes) {
    // Once the flash has taken this many more bytes, every access is dropped and the camera leaves
    // the model on a background thread rather than inside the flash write that triggered it.
    flash_->LosePowerAfter(bytes, [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        powerLost_ = true;
        InBackground([this] { model_.SetPresent(false); });
    });
}

// Restarts booted after this wait up to delay before leaving the bus, or until ReleaseRestarts.
void BootMonitor::HoldRestarts(std::chrono::milliseconds delay, bool firmwareOnly) {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = true;
    holdDelay_ = delay;
    holdFirmwareOnly_ = firmwareOnly;
}

void BootMonitor::ReleaseRestarts() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = false;
        // Bumping the count wakes every restart whose captured count now differs.
        ++releases_;
    }
    released_.notify_all();
}

void BootMonitor::JoinBackground() {
    // Released first so no join waits out a hold delay.
    ReleaseRestarts();
    std::vector<std::thread> pending;
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        pending.swap(threads_);
    }
    for (auto& t : pending) t.join();
}

void BootMonitor::PowerOn() {
    // After the joins each pending leave has decremented leavesPending_ and a power-loss presence
    // change has run, so neither can undo the power-on below.
    JoinBackground();  // a leave of the bus still pending must not overtake the return
    {
        std::lock_guard<std::mutex> lock(mutex_);
        powerLost_ = false;
        state_ = kx2shared::kMonitorIdleWord;
        eraseDone_ = true;
        // Clears the offline deadline so the monitor answers at once.
        offlineUntil_ = {};
        execution_ = BootEntry();
    }
    ReportRunningFirmware();
    model_.SetPresent(true);
}

}  // namespace kx2vcam

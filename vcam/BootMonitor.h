// The camera's boot monitor as the camera runs it: its register block at 0xF3000000 (mirrored
// at 0xFFFF0000) with idle/armed/busy states, jump, sector erase with polling, hardware words,
// EEPROM channels and tweak record; its memory space 0xD001 with the NOR flash, RAM and reset
// words. Install() places it on a CameraModel; tests inject faults and inspect through it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vcam/CameraModel.h"
#include "vcam/Flash.h"

namespace kx2vcam {

struct BootMonitorConfig {
    uint32_t serialNumber = 4711;
    uint32_t hardwareWords[3] = {0x00010001, 0x2, 0x3};  // hardware words 1 to 3
    uint32_t chipId = 0x1F00CB;  // reported at B + 104 and laying out the flash
    uint32_t flashBase = 0xFF000000;
    uint32_t bootAddress0 = 0xFF004000;
    uint32_t bootAddress1 = 0xFF0F0000;
    bool bigEndian = false;
    bool hasFlagsWord = true;
    uint32_t channelCount = 1;
    // A restart leaves the bus this long after it is acknowledged, and not before the host has
    // finished the transaction that carried it.
    int leaveAfterMs = 10;
    int rejoinAfterMs = 20;             // absence from the bus after a jump or restart
    uint32_t erasePolls = 2;            // reads of the erase register before it reports done
    bool writeMonitorCopies = true;     // valid monitor images at both boot addresses
    bool writeHardwareInfoCopy = true;  // serial number and word 1 at flash base + 0x40
    // The application image the camera's firmware starts from; on every start the firmware
    // reports the version in its header as FIRMWARE_VERSION.
    uint32_t applicationAddress = 0xFF020000;
};

class BootMonitor : public std::enable_shared_from_this<BootMonitor> {
  public:
    static constexpr uint32_t kMainBase = 0xF3000000;
    static constexpr uint32_t kMirrorBase = 0xFFFF0000;
    static constexpr uint32_t kRamBase = 0x10000;
    static constexpr uint32_t kRamSize = 0x4000;
    static constexpr uint32_t kResetWord = 0xFFFF8000;
    static constexpr uint32_t kMicroblazeReset = 0x02000008;

    // Installs the monitor's regions on the model; the model keeps them alive.
    static std::shared_ptr<BootMonitor> Install(CameraModel& model,
                                                const BootMonitorConfig& config);
    ~BootMonitor();

    Flash& GetFlash() { return *flash_; }
    const BootMonitorConfig& Config() const { return config_; }
    // The image the camera's monitor copies carry (header and body, little-endian header).
    static std::vector<uint8_t> MonitorImage(uint32_t address, uint32_t totalLength);

    uint32_t State();
    uint32_t ExecutionAddress();
    int RestartCount();
    int EraseCount();
    uint32_t EepromWord(uint32_t channel, uint32_t word);
    void SetEepromWord(uint32_t channel, uint32_t word, uint32_t value);
    uint32_t TweakWord();
    uint8_t TweakByte(uint32_t index);

    // Faults.
    void StayBusy(bool on);
    void EraseNeverFinishes(bool on);
    // The power fails after `bytes` more flash bytes are programmed; the camera leaves the bus.
    void LosePowerAfterFlashBytes(uint32_t bytes);
    // Power back: the monitor starts idle from its boot copy and the camera rejoins the bus.
    void PowerOn();

    static constexpr std::chrono::milliseconds kUntilReleased = std::chrono::hours(1);
    // The work of each restart acknowledged from now on (leaving the bus, taking up the image in
    // the flash, coming back) waits `delay` from its acknowledgement, as a loaded machine may run
    // it late, or until ReleaseRestarts. With `firmwareOnly`, only restarts that start the
    // camera's firmware wait, not jumps to a monitor copy or to a program in RAM. What the camera
    // answers never waits for it.
    void HoldRestarts(std::chrono::milliseconds delay, bool firmwareOnly = false);
    // Lets the restarts held back go on, and holds back no more.
    void ReleaseRestarts();

    // Waits for the monitor's pending bus leaves and rejoins to be handed to the model; call
    // before the model is destroyed. Releases restarts held back.
    void JoinBackground();

    // Register and memory windows (used by the regions, with the model's lock held).
    Access ReadRegister(uint32_t offset, bool mainWindow, uint32_t* value);
    Access WriteRegister(uint32_t offset, bool mainWindow, uint32_t value);
    Access ReadMemory(uint32_t address, uint8_t* bytes, uint32_t length);
    Access WriteMemory(uint32_t address, const uint8_t* bytes, uint32_t length);
    bool Offline();

  private:
    BootMonitor(CameraModel& model, const BootMonitorConfig& config);
    // Restarts the monitor, or the firmware through it, and leaves the bus for a while.
    void Boot(uint32_t entry, bool startsFirmware);
    uint32_t BootEntry();
    // An image header's fields, little-endian or in the target's order.
    struct ImageHeader {
        std::vector<uint8_t> bytes;
        bool bigEndian = false;
        uint32_t Word(uint32_t offset) const;
        uint16_t Half(uint32_t offset) const;
    };
    // Whether a valid image (header checks, body CRC) starts at `address`; its header in *header.
    bool ValidImageAt(uint32_t address, bool bigEndian, ImageHeader* header);
    bool ValidMonitorAt(uint32_t address, uint32_t* entry);
    // The version of a valid image with a version at `address` (header in target order).
    bool ImageVersionAt(uint32_t address, uint32_t* version);
    // What the firmware does as it starts: FIRMWARE_VERSION := its application image's version.
    // Without a valid image there the register keeps the version it had. Call without the
    // model's lock.
    void ReportRunningFirmware();
    void InBackground(std::function<void()> work);
    Access FlashGuard(uint32_t address, uint32_t length);

    CameraModel& model_;
    BootMonitorConfig config_;
    std::shared_ptr<Flash> flash_;

    std::mutex mutex_;  // guards every member below
    uint32_t state_;
    uint32_t execution_;
    bool stayBusy_ = false;
    bool eraseNeverFinishes_ = false;
    uint32_t erasePollsLeft_ = 0;
    uint32_t eraseSector_ = 0;
    bool eraseDone_ = true;
    bool powerLost_ = false;
    std::chrono::steady_clock::time_point offlineUntil_{};
    int leavesPending_ = 0;  // restarts acknowledged whose leave of the bus has not come yet
    bool holding_ = false;   // restarts acknowledged meanwhile are held back
    std::chrono::milliseconds holdDelay_{0};
    bool holdFirmwareOnly_ = false;
    uint64_t releases_ = 0;
    std::condition_variable released_;
    int restarts_ = 0;
    int erases_ = 0;
    std::vector<uint32_t> eeprom_;  // 8 words per channel
    uint32_t tweakWord_ = 0xFFFFFFFF;
    std::vector<uint32_t> tweakBytes_;  // 64 words, byte i in lane i % 4
    std::vector<uint8_t> ram_;
    uint32_t resetWord_ = 0;

    std::mutex threadMutex_;            // guards threads_
    std::vector<std::thread> threads_;  // model calls that must run without the model's lock
};

}  // namespace kx2vcam

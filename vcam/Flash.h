// The camera's NOR flash in monitor memory (space 0xD001): laid out in banks and erase sectors
// by its chip, a write can only clear bits and only a sector erase sets them. The host sees each
// quadlet as the word whose little-endian bytes are the flash bytes at its address.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "vcam/CameraModel.h"

namespace kx2vcam {

class Flash : public Region {
  public:
    // An erased chip at `base`. Unknown chip ids get a 1 MB chip of 64 KB sectors in one bank.
    Flash(uint32_t base, uint32_t chipId);

    uint32_t Base() const { return base_; }
    uint32_t Size() const { return size_; }
    // The sector holding `address`; false outside the chip.
    bool SectorAt(uint32_t address, uint32_t* start, uint32_t* size) const;
    // The bank holding `address`, or -1 outside the chip.
    int BankOf(uint32_t address) const;

    // Host accesses (called by the model with its lock held): aligned quadlets only.
    Access Read(uint32_t offset, uint8_t* bytes, uint32_t length) override;
    Access Write(uint32_t offset, const uint8_t* bytes, uint32_t length) override;

    // Camera-side operations and inspection (absolute addresses, flash byte order).
    void Store(uint32_t address, const uint8_t* bytes, uint32_t length);  // set-up: no NOR rule
    std::vector<uint8_t> Contents(uint32_t address, uint32_t length);
    bool EraseSector(uint32_t sectorStart);

    // Decides whether the host may write at an address (armed monitor, not the running bank).
    void SetWriteGuard(std::function<Access(uint32_t address, uint32_t length)> guard);
    // Worn cells: the bits of `mask` in the byte at `address` stay 0, also after an erase.
    void StickBitsAtZero(uint32_t address, uint8_t mask);
    // The next host read covering `address` returns that byte with its bits flipped (a
    // transient read error); the cells are unchanged.
    void FlipNextRead(uint32_t address);
    // After `bytes` more bytes are programmed the power fails: the write in progress keeps what
    // reached the chip and `onPowerLoss` is called (with the model's lock held).
    void LosePowerAfter(uint32_t bytes, std::function<void()> onPowerLoss);

  private:
    uint32_t base_;
    uint32_t size_;
    std::vector<std::vector<uint32_t>> banks_;  // sector sizes per bank
    std::function<Access(uint32_t, uint32_t)> guard_;

    void ApplyStuckBits();  // with mutex_ held
    std::mutex mutex_;  // guards bytes_, the worn cells, the read flips and the power-loss counter
    std::vector<uint8_t> bytes_;
    std::vector<std::pair<uint32_t, uint8_t>> stuck_;  // offset, bits stuck at 0
    std::vector<uint32_t> flipNext_;                   // offsets
    bool powerLossArmed_ = false;
    uint32_t bytesUntilPowerLoss_ = 0;
    std::function<void()> onPowerLoss_;
};

}  // namespace kx2vcam

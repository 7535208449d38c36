// NOR flash model of the virtual camera's boot monitor.
#include "vcam/Flash.h"

#include <algorithm>
#include <cstring>

namespace kx2vcam {

namespace {

// A run of `count` equal sectors of `kilobytes` KB each.
struct Run {
    uint32_t count;
    uint32_t kilobytes;
};

// The flash chips the camera can carry: per bank, runs of equal sectors in address order.
std::vector<std::vector<uint32_t>> chipLayout(uint32_t chipId) {
    // Expands runs into sector sizes in bytes: {{8, 8}, {63, 64}} gives 8 sectors of 8192 then 63
    // of 65536, 4 MB in all.
    auto bank = [](std::initializer_list<Run> runs) {
        std::vector<uint32_t> sectors;
        for (const Run& r : runs) sectors.insert(sectors.end(), r.count, r.kilobytes * 1024);
        return sectors;
    };
    switch (chipId) {
        case 0x14:
            return {bank({{32, 64}})};
        case 0x2349:
            return {bank({{1, 16}, {2, 8}, {1, 32}, {31, 64}})};
        case 0x23F9:
        case 0x122F9:
            return {bank({{8, 8}, {63, 64}})};
        case 0x1227E:
            return {bank({{8, 8}, {7, 64}}), bank({{24, 64}}), bank({{24, 64}}),
                    bank({{7, 64}, {8, 8}})};
        case 0x1F00CB:
            return {bank({{1, 16}, {1, 32}, {4, 8}, {1, 32}, {1, 16}}), bank({{14, 64}})};
        case 0x1F00C0:
        case 0x1F01C0:
            return {bank({{8, 8}, {2, 32}, {6, 64}}), bank({{24, 64}})};
        case 0xBF734B:
            return {bank({{384, 4}}), bank({{128, 4}})};
        default:
            return {bank({{16, 64}})};
    }
}

}  // namespace

// The size is the sum of every bank's sectors, and every byte starts erased at 0xFF.
Flash::Flash(uint32_t base, uint32_t chipId) : base_(base), size_(0), banks_(chipLayout(chipId)) {
    for (const auto& b : banks_) {
        for (uint32_t s : b) size_ += s;
    }
    bytes_.assign(size_, 0xFF);
}

bool Flash::SectorAt(uint32_t address, uint32_t* start, uint32_t* size) const {
    // Walks the sectors in address order across the banks. For chip 0x2349 at base B, address
    // B+0x5000 passes the 16 KB sector and lands in the 8 KB sector at B+0x4000.
    if (address < base_ || uint64_t(address) >= uint64_t(base_) + size_) return false;
    uint32_t at = base_;
    for (const auto& b : banks_) {
        for (uint32_t s : b) {
            if (address < at + s) {
                *start = at;
                *size = s;
                return true;
            }
            at += s;
        }
    }
    return false;
}

int Flash::BankOf(uint32_t address) const {
    if (address < base_) return -1;
    // Bank ends are summed in 64 bits, so a chip reaching the top of the 32-bit space does not
    // wrap.
    uint64_t at = base_;
    for (size_t i = 0; i < banks_.size(); ++i) {
        uint64_t end = at;
        for (uint32_t s : banks_[i]) end += s;
        if (address < end) return int(i);
        at = end;
    }
    return -1;
}

Access Flash::Read(uint32_t offset, uint8_t* bytes, uint32_t length) {
    // The offset is relative to base. Each quadlet's bytes come out reversed: flash bytes 11 22 33
    // 44 at offset 0 reach the host as 44 33 22 11.
    if ((offset & 3) != 0 || (length & 3) != 0) return Access::Refused;
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t q = 0; q < length; q += 4) {
        for (uint32_t k = 0; k < 4; ++k) bytes[q + k] = bytes_[offset + q + 3 - k];
    }
    // A pending flip is used up only by a read covering its offset and lands at the reversed
    // position, so flash offset 5 read from offset 4 flips host byte 2.
    for (auto it = flipNext_.begin(); it != flipNext_.end();) {
        if (*it >= offset && *it < offset + length) {
            uint32_t i = *it - offset;
            bytes[(i & ~3u) + 3 - (i & 3)] ^= 0xFF;
            it = flipNext_.erase(it);
        } else {
            ++it;
        }
    }
    return Access::Ok;
}

Access Flash::Write(uint32_t offset, const uint8_t* bytes, uint32_t length) {
    if ((offset & 3) != 0 || (length & 3) != 0) return Access::Refused;
    // The guard sees the absolute address and runs before mutex_ is taken; any verdict but Ok is
    // returned unchanged, with nothing written.
    if (guard_) {
        Access verdict = guard_(base_ + offset, length);
        if (verdict != Access::Ok) return verdict;
    }
    std::function<void()> lost;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t n = length;
        // An armed power loss caps the bytes programmed: with 6 bytes left and an 8-byte write, 6
        // bytes are programmed, the counter reaches 0, the callback fires and the write reports
        // Dropped.
        if (powerLossArmed_ && n > bytesUntilPowerLoss_) n = bytesUntilPowerLoss_;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t q = i & ~3u, k = i & 3;
            bytes_[offset + q + 3 - k] &= bytes[i];  // NOR: programming only clears bits
        }
        ApplyStuckBits();
        if (powerLossArmed_) {
            bytesUntilPowerLoss_ -= n;
            if (n < length || bytesUntilPowerLoss_ == 0) {
                powerLossArmed_ = false;
                // The callback is moved out so it fires once per arming, and it runs after mutex_
                // is released.
                lost = std::move(onPowerLoss_);
            }
        }
    }
    if (lost) {
        lost();
        return Access::Dropped;
    }
    return Access::Ok;
}

void Flash::Store(uint32_t address, const uint8_t* bytes, uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The address is absolute; bytes are copied in flash order, bypassing the NOR rule and the
    // power-loss counter.
    std::memcpy(bytes_.data() + (address - base_), bytes, length);
}

std::vector<uint8_t> Flash::Contents(uint32_t address, uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto begin = bytes_.begin() + (address - base_);
    return std::vector<uint8_t>(begin, begin + length);
}

bool Flash::EraseSector(uint32_t sectorStart) {
    uint32_t start = 0, size = 0;
    if (!SectorAt(sectorStart, &start, &size) || start != sectorStart) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Only an exact sector start erases. The sector returns to 0xFF, then the worn cells are
    // cleared again so an erase cannot set them.
    std::fill(bytes_.begin() + (start - base_), bytes_.begin() + (start - base_ + size), 0xFF);
    ApplyStuckBits();
    return true;
}

void Flash::ApplyStuckBits() {
    for (const auto& [offset, mask] : stuck_) bytes_[offset] &= uint8_t(~mask);
}

void Flash::StickBitsAtZero(uint32_t address, uint8_t mask) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The offset is stored relative to base and applied at once, then again after every write and
    // every erase.
    stuck_.emplace_back(address - base_, mask);
    ApplyStuckBits();
}

void Flash::FlipNextRead(uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    flipNext_.push_back(address - base_);
}

void Flash::SetWriteGuard(std::function<Access(uint32_t, uint32_t)> guard) {
    guard_ = std::move(guard);
}

void Flash::LosePowerAfter(uint32_t bytes, std::function<void()> onPowerLoss) {
    std::lock_guard<std::mutex> lock(mutex_);
    powerLossArmed_ = true;
    // Arming again replaces the previous count and callback.
    bytesUntilPowerLoss_ = bytes;
    onPowerLoss_ = std::move(onPowerLoss);
}

}  // namespace kx2vcam

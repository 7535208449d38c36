// Virtual camera state: storage, regions, presence, faults and the access log.
#include "vcam/CameraModel.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kx2vcam {

CameraModel::CameraModel() = default;

// Sets stopping_ and bumps restartEpoch_ under the lock, so every rejoin thread returns at its
// next check (they poll every 5 ms) instead of bringing the camera back. It wakes any
// AwaitHostTransaction waiter, then joins the rejoin threads before the members they use are
// destroyed.
CameraModel::~CameraModel() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        ++restartEpoch_;
    }
    hostTransactionEnded_.notify_all();
    for (auto& t : restartThreads_) {
        if (t.joinable()) t.join();
    }
}

// Caller holds mutex_. The copy is split at page boundaries: 8 bytes starting 4 bytes before a
// page's end put 4 bytes in that page and 4 at the start of the next. A page is created
// zero-filled on first touch, so its unwritten bytes read back as zero.
void CameraModel::PokeLocked(uint16_t space, uint32_t address, const uint8_t* bytes,
                             uint32_t length) {
    auto& pages = storage_[space];
    for (uint32_t i = 0; i < length;) {
        uint64_t at = uint64_t(address) + i;
        uint32_t page = uint32_t(at / kPageSize);
        uint32_t offset = uint32_t(at % kPageSize);
        uint32_t n = std::min<uint32_t>(kPageSize - offset, length - i);
        Page& p = pages[page];
        if (p.empty()) p.assign(kPageSize, 0);
        std::memcpy(p.data() + offset, bytes + i, n);
        i += n;
    }
}

// Caller holds mutex_. Pages never poked, and spaces never poked at all, read as zero without
// being created, so reads never grow storage_.
void CameraModel::PeekLocked(uint16_t space, uint32_t address, uint8_t* bytes, uint32_t length) {
    auto spaceIt = storage_.find(space);
    for (uint32_t i = 0; i < length;) {
        uint64_t at = uint64_t(address) + i;
        uint32_t page = uint32_t(at / kPageSize);
        uint32_t offset = uint32_t(at % kPageSize);
        uint32_t n = std::min<uint32_t>(kPageSize - offset, length - i);
        const Page* p = nullptr;
        if (spaceIt != storage_.end()) {
            auto it = spaceIt->second.find(page);
            if (it != spaceIt->second.end()) p = &it->second;
        }
        if (p != nullptr) {
            std::memcpy(bytes + i, p->data() + offset, n);
        } else {
            std::memset(bytes + i, 0, n);
        }
        i += n;
    }
}

// Poke and Peek go straight to storage and skip Apply, so regions, presence, injected faults and
// the access log play no part.
void CameraModel::Poke(uint16_t space, uint32_t address, const uint8_t* bytes, uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    PokeLocked(space, address, bytes, length);
}

void CameraModel::Peek(uint16_t space, uint32_t address, uint8_t* bytes, uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    PeekLocked(space, address, bytes, length);
}

// Stores the most significant byte first: 0x12345678 becomes 12 34 56 78, the same order
// ReadQuadlet and WriteQuadlet use.
void CameraModel::PokeQuadlet(uint16_t space, uint32_t address, uint32_t value) {
    uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                    uint8_t(value)};
    Poke(space, address, b, 4);
}

uint32_t CameraModel::PeekQuadlet(uint16_t space, uint32_t address) {
    uint8_t b[4];
    Peek(space, address, b, 4);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// Apply searches regions from the newest back, so a region added later wins wherever it overlaps
// an earlier one.
void CameraModel::AddRegion(uint16_t space, uint32_t base, uint32_t size,
                            std::shared_ptr<Region> region) {
    std::lock_guard<std::mutex> lock(mutex_);
    regions_.push_back({space, base, size, std::move(region)});
}

// Called by Apply with mutex_ held. The counters are checked in the order drop, refuse, CRC, and
// one access uses up at most one count. With DropNext(1) and FailNext(1), the first access is
// dropped and the second refused. A failed address covers four bytes and stays until ClearFaults.
// A failed 0x100 refuses a 4-byte access at 0xFE, because 0xFE to 0x101 overlaps 0x100 to 0x103.
Access CameraModel::InjectedFault(uint16_t space, uint32_t address, uint32_t length) {
    if (dropNext_ > 0) {
        --dropNext_;
        return Access::Dropped;
    }
    if (failNext_ > 0) {
        --failNext_;
        return Access::Refused;
    }
    if (crcNext_ > 0) {
        --crcNext_;
        return Access::CrcError;
    }
    for (const auto& [s, a] : failAddresses_) {
        if (s == space && uint64_t(a) + 4 > address && uint64_t(address) + length > a) {
            return Access::Refused;
        }
    }
    return Access::Ok;
}

// While the camera is absent or restarting, every access is dropped without using up injected
// faults. A region serves an access only if the whole range lies inside it, and gets the offset
// from its base. A range that crosses a region's edge goes to plain storage. Region calls run with
// mutex_ held.
Access CameraModel::Apply(bool write, uint16_t space, uint32_t address, uint8_t* bytes,
                          uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    Access result;
    if (!present_ || restarting_) {
        result = Access::Dropped;
    } else {
        result = InjectedFault(space, address, length);
    }
    if (result == Access::Ok) {
        const RegionEntry* hit = nullptr;
        for (auto it = regions_.rbegin(); it != regions_.rend(); ++it) {
            if (it->space == space && address >= it->base &&
                uint64_t(address) + length <= uint64_t(it->base) + it->size) {
                hit = &*it;
                break;
            }
        }
        if (hit != nullptr) {
            result = write ? hit->region->Write(address - hit->base, bytes, length)
                           : hit->region->Read(address - hit->base, bytes, length);
        } else if (write) {
            PokeLocked(space, address, bytes, length);
        } else {
            PeekLocked(space, address, bytes, length);
        }
    }
    // Every access is logged with its result, dropped and refused ones included.
    log_.push_back({write, space, address, length, result});
    // Past 100000 entries the oldest 50000 are dropped, so the log falls back to 50001.
    if (log_.size() > 100000) log_.erase(log_.begin(), log_.begin() + 50000);
    return result;
}

Access CameraModel::Read(uint16_t space, uint32_t address, uint8_t* bytes, uint32_t length) {
    return Apply(false, space, address, bytes, length);
}

Access CameraModel::Write(uint16_t space, uint32_t address, const uint8_t* bytes, uint32_t length) {
    // Apply never writes through the pointer on a write.
    return Apply(true, space, address, const_cast<uint8_t*>(bytes), length);
}

// *value is left unchanged unless the read returns Ok.
Access CameraModel::ReadQuadlet(uint16_t space, uint32_t address, uint32_t* value) {
    uint8_t b[4];
    Access a = Read(space, address, b, 4);
    if (a == Access::Ok) {
        *value = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    return a;
}

Access CameraModel::WriteQuadlet(uint16_t space, uint32_t address, uint32_t value) {
    uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                    uint8_t(value)};
    return Write(space, address, b, 4);
}

bool CameraModel::IsPresent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return present_;
}

// A camera that is present but restarting counts as silent, which matches Apply dropping its
// accesses.
bool CameraModel::IsAnswering() {
    std::lock_guard<std::mutex> lock(mutex_);
    return present_ && !restarting_;
}

// Caller holds mutex_. It silences the camera while it stays present and notifies no listener.
// SetPresent or Restart clears it.
void CameraModel::BeginRestartLocked() { restarting_ = true; }

// The epoch bump cancels a pending rejoin and restarting_ is cleared even when presence does not
// change. Listeners hear only of a real change, and outside mutex_.
void CameraModel::SetPresent(bool present) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++restartEpoch_;  // cancels a pending rejoin
        restarting_ = false;
        if (present_ == present) return;
        present_ = present;
    }
    NotifyPresence(present);
}

// Does nothing once the destructor has begun. Otherwise the camera goes absent at once and
// listeners are told false even if it was already absent. A thread then polls every 5 ms until
// rejoinAfterMs has passed and returns early if the epoch has moved. So Restart(20) followed 10 ms
// later by Restart(20) rejoins only about 20 ms after the second call. The thread is kept for the
// destructor to join.
void CameraModel::Restart(int rejoinAfterMs) {
    uint64_t epoch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        epoch = ++restartEpoch_;
        present_ = false;
        restarting_ = false;  // off the bus now: absence keeps it silent until it is back
    }
    NotifyPresence(false);
    std::lock_guard<std::mutex> lock(listenerMutex_);
    restartThreads_.emplace_back([this, epoch, rejoinAfterMs] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(rejoinAfterMs);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> l(mutex_);
                if (restartEpoch_ != epoch) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        {
            std::lock_guard<std::mutex> l(mutex_);
            if (restartEpoch_ != epoch || stopping_) return;
            present_ = true;
        }
        NotifyPresence(true);
    });
}

void CameraModel::OpenHostTransaction() {
    std::lock_guard<std::mutex> lock(mutex_);
    hostTransactionOpen_ = true;
}

// Waiters are woken only if a transaction was open.
void CameraModel::CloseHostTransaction() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!hostTransactionOpen_) return;
        hostTransactionOpen_ = false;
    }
    hostTransactionEnded_.notify_all();
}

// Returns at once when no transaction is open. Otherwise it waits until the transaction closes,
// the model stops, or `limit` passes, and it does not report which of these happened.
void CameraModel::AwaitHostTransaction(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    hostTransactionEnded_.wait_for(lock, limit,
                                   [this] { return !hostTransactionOpen_ || stopping_; });
}

int CameraModel::AddPresenceListener(std::function<void(bool)> listener) {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    int id = nextListener_++;
    listeners_[id] = std::move(listener);
    return id;
}

void CameraModel::RemovePresenceListener(int id) {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    listeners_.erase(id);
}

// Listeners are copied under listenerMutex_ and called without any lock, so a listener may add or
// remove listeners. One removed during a notification may still receive that call.
void CameraModel::NotifyPresence(bool present) {
    std::vector<std::function<void(bool)>> copy;
    {
        std::lock_guard<std::mutex> lock(listenerMutex_);
        for (auto& [id, l] : listeners_) copy.push_back(l);
    }
    for (auto& l : copy) l(present);
}

// FailNext, DropNext and CrcErrorNext replace any remaining count rather than add to it.
void CameraModel::FailNext(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    failNext_ = count;
}
void CameraModel::DropNext(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    dropNext_ = count;
}
void CameraModel::CrcErrorNext(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    crcNext_ = count;
}
void CameraModel::FailAddress(uint16_t space, uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    failAddresses_.emplace_back(space, address);
}
void CameraModel::ClearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    failNext_ = dropNext_ = crcNext_ = 0;
    failAddresses_.clear();
}

// Returns a copy, so later accesses do not change a log already taken.
std::vector<AccessRecord> CameraModel::AccessLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}
void CameraModel::ClearAccessLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

uint32_t CameraModel::SerialNumber() {
    std::lock_guard<std::mutex> lock(mutex_);
    return serial_;
}
void CameraModel::SetSerialNumber(uint32_t serial) {
    std::lock_guard<std::mutex> lock(mutex_);
    serial_ = serial;
}
std::string CameraModel::ModelName() {
    std::lock_guard<std::mutex> lock(mutex_);
    return model_;
}
void CameraModel::SetModelName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    model_ = name;
}
std::string CameraModel::VendorName() {
    std::lock_guard<std::mutex> lock(mutex_);
    return vendor_;
}
void CameraModel::SetVendorName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    vendor_ = name;
}

}  // namespace kx2vcam

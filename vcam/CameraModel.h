// The virtual camera's state as the camera itself sees it: address spaces holding bytes in bus
// order (most significant byte of each quadlet first), special regions that behave like
// hardware (configuration ROM, boot monitor, memory channels...), presence on the bus, fault
// injection and an access log. Bus faces (driver sockets, GigE, serial) translate their
// protocol into Read and Write calls here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kx2vcam {

// Outcome of one access, as the camera answers it. Each face maps it onto its own wire.
enum class Access {
    Ok,
    Refused,   // the camera answers with an error (driver status, GigE NAK/silence)
    Dropped,   // the camera never answers (time-out at the host)
    CrcError,  // the transfer is answered with a data-CRC error (1394/USB faces)
};

// A piece of address space with behaviour of its own. Called with the model's mutex held, so a
// region may use the model's plain storage through the RawRead/RawWrite of the model it is
// given, but must never call back into Read/Write.
class Region {
  public:
    virtual ~Region() = default;
    virtual Access Read(uint32_t offset, uint8_t* bytes, uint32_t length) = 0;
    virtual Access Write(uint32_t offset, const uint8_t* bytes, uint32_t length) = 0;
};

struct AccessRecord {
    bool write;
    uint16_t space;
    uint32_t address;
    uint32_t length;
    Access result;
};

class CameraModel {
  public:
    static constexpr uint16_t kRegisterSpace = 0xFFFF;
    static constexpr uint16_t kMemorySpace = 0xD001;

    CameraModel();
    ~CameraModel();
    CameraModel(const CameraModel&) = delete;
    CameraModel& operator=(const CameraModel&) = delete;

    // Host-facing accesses. Lengths are in bytes; bytes are in bus order.
    Access Read(uint16_t space, uint32_t address, uint8_t* bytes, uint32_t length);
    Access Write(uint16_t space, uint32_t address, const uint8_t* bytes, uint32_t length);
    // Quadlet helpers in host order, for faces and tests.
    Access ReadQuadlet(uint16_t space, uint32_t address, uint32_t* value);
    Access WriteQuadlet(uint16_t space, uint32_t address, uint32_t value);

    // Plain storage, bypassing regions, faults, presence and the log. For set-up, inspection
    // and for regions (which are called with the mutex held: use the *Locked forms there).
    void Poke(uint16_t space, uint32_t address, const uint8_t* bytes, uint32_t length);
    void Peek(uint16_t space, uint32_t address, uint8_t* bytes, uint32_t length);
    void PokeQuadlet(uint16_t space, uint32_t address, uint32_t value);
    uint32_t PeekQuadlet(uint16_t space, uint32_t address);
    void PokeLocked(uint16_t space, uint32_t address, const uint8_t* bytes, uint32_t length);
    void PeekLocked(uint16_t space, uint32_t address, uint8_t* bytes, uint32_t length);

    // Installs a region over [base, base + size) of a space; later regions win on overlap.
    void AddRegion(uint16_t space, uint32_t base, uint32_t size, std::shared_ptr<Region> region);

    // Presence on the bus. Faces subscribe to follow leave and rejoin; listeners run on the
    // thread that changes presence, with no model lock held.
    bool IsPresent();
    void SetPresent(bool present);
    // Leaves the bus now and rejoins after the delay (a camera restarting). Non-blocking.
    void Restart(int rejoinAfterMs);
    // A camera stops answering the moment it resets, before it is seen to leave the bus: from
    // the access that restarted it (which is still answered) on, every access is dropped as for
    // an absent camera until Restart has taken it off the bus and back, or its presence is set.
    // For regions, with the model's lock held.
    void BeginRestartLocked();
    // Present and not restarting: whether the camera answers for itself. Faces ask this where
    // a departed camera is told apart from one that does not answer one access.
    bool IsAnswering();
    int AddPresenceListener(std::function<void(bool present)> listener);
    void RemovePresenceListener(int id);

    // The host's side of an access can outlast the camera's answer: the 1394 host reads the bus
    // generation once more after every access it got answered, and only then has the access
    // succeeded. A face opens a host transaction before it hands an access over and closes it
    // when the host is done (at once when the access failed). A camera's own restart resets
    // the bus only outside such a transaction: a real camera needs far longer to restart than
    // the host to finish, however slow a loaded machine makes the host here.
    void OpenHostTransaction();
    void CloseHostTransaction();
    // Waits until no host transaction is open, or `limit` has passed (a host that never ends
    // its transaction does not keep the camera from restarting), or the model goes away.
    void AwaitHostTransaction(std::chrono::milliseconds limit);

    // Fault injection. Counted faults apply to the next N accesses of any kind.
    void FailNext(int count);
    void DropNext(int count);
    void CrcErrorNext(int count);
    void FailAddress(uint16_t space, uint32_t address);  // every access touching this quadlet
    void ClearFaults();

    std::vector<AccessRecord> AccessLog();
    void ClearAccessLog();

    // Identity the faces report (serial number = unique id low word).
    uint32_t SerialNumber();
    void SetSerialNumber(uint32_t serial);
    std::string ModelName();
    void SetModelName(const std::string& name);
    std::string VendorName();
    void SetVendorName(const std::string& name);

    std::mutex& Mutex() { return mutex_; }

  private:
    struct RegionEntry {
        uint16_t space;
        uint32_t base;
        uint32_t size;
        std::shared_ptr<Region> region;
    };
    Access Apply(bool write, uint16_t space, uint32_t address, uint8_t* bytes, uint32_t length);
    Access InjectedFault(uint16_t space, uint32_t address, uint32_t length);
    void NotifyPresence(bool present);

    std::mutex mutex_;  // guards everything below except the presence listeners
    // Signals the end of a host transaction and the model's end; declared before the regions,
    // whose background work may still wait on it while the model goes away.
    std::condition_variable hostTransactionEnded_;
    static constexpr uint32_t kPageSize = 4096;
    using Page = std::vector<uint8_t>;
    // Sparse pages per space; unwritten bytes read as 0.
    std::map<uint16_t, std::unordered_map<uint32_t, Page>> storage_;
    std::vector<RegionEntry> regions_;
    std::vector<AccessRecord> log_;
    int failNext_ = 0, dropNext_ = 0, crcNext_ = 0;
    std::vector<std::pair<uint16_t, uint32_t>> failAddresses_;
    bool present_ = true;
    bool restarting_ = false;  // reset, but not yet off the bus
    bool hostTransactionOpen_ = false;
    uint64_t restartEpoch_ = 0;
    uint32_t serial_ = 0;
    std::string model_;
    std::string vendor_;

    std::mutex listenerMutex_;  // guards listeners_
    std::map<int, std::function<void(bool)>> listeners_;
    int nextListener_ = 1;
    std::vector<std::thread> restartThreads_;  // joined by the destructor
    bool stopping_ = false;
};

}  // namespace kx2vcam

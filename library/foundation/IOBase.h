// Base of every camera register block: ties a block to its camera's hardware interface and
// register bases, and turns every hardware-layer status into an Error.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "library/foundation/Error.h"
#include "library/foundation/GvcpRegisterAccess.h"
#include "library/foundation/HardwareInterface.h"

namespace Korvex2 {

class IOBase {
public:
    static constexpr uint32_t kUnsetBase = 0xDEADBEEF;
    static constexpr uint16_t kRegisterSpace = 0xFFFF;

    IOBase() = default;
    IOBase(const IOBase&) = delete;
    IOBase& operator=(const IOBase&) = delete;
    virtual ~IOBase();

    // The interface is shared: the bus master may drop a device while an access is in flight,
    // and the access must still find a live object (it then fails with the layer's status).
    void AttachInterface(std::shared_ptr<HardwareInterface> interface, uint32_t registerBase,
                         uint32_t csrBase);
    void DetachInterface();
    Error CheckConnection();

    Error ReadRegister(uint32_t offset, uint32_t* value);
    Error WriteRegister(uint32_t offset, uint32_t value, bool broadcast = false);
    Error ReadCsrRegister(uint32_t offset, uint32_t* value);
    Error WriteCsrRegister(uint32_t offset, uint32_t value);
    Error GetConfigInfo(uint32_t* commandRegisterOffset, uint32_t* word2, uint32_t* uniqueIdLow,
                        char* vendorName, char* modelName, uint32_t* vendorNameLength,
                        uint32_t* modelNameLength);
    Error ReadRegisterBlock(uint16_t addressHigh, uint32_t addressLow, uint32_t* data,
                            uint32_t quadlets);
    Error WriteRegisterBlock(uint16_t addressHigh, uint32_t addressLow, const uint32_t* data,
                             uint32_t quadlets);
    Error WriteGVCPRegister(uint32_t address, uint32_t value);
    Error ReadGVCPRegister(uint32_t address, uint32_t* value);
    Error ReadGVCPRegisterBlock(uint32_t address, uint32_t* data, uint32_t quadlets);
    Error SetAsyncBusSpeed(BusSpeed speed);

    // The attached interface (may be null); for blocks that call stream or speed operations.
    std::shared_ptr<HardwareInterface> GetInterface();

    uint32_t GetReadFailures() const { return readFailures_.load(); }
    uint32_t GetWriteFailures() const { return writeFailures_.load(); }

protected:
    uint32_t GetRegisterBase();
    uint32_t GetCsrBase();

private:
    // The interface and bases as seen by one access, taken under the mutex together with the
    // connection check so a concurrent detach cannot tear them apart.
    struct Connection {
        std::shared_ptr<HardwareInterface> interface;
        uint32_t registerBase = kUnsetBase;
        uint32_t csrBase = kUnsetBase;
    };
    Error Connect(Connection* connection);
    Error ReadQuadletAt(uint32_t offset, uint32_t* value, bool useCsr);
    Error WriteQuadletAt(uint32_t offset, uint32_t value, bool broadcast, bool useCsr);
    Error GvcpAccess(GvcpRegisterAccess** access, std::shared_ptr<HardwareInterface>* holder);

    std::mutex mutex_;  // guards interface_, registerBase_ and csrBase_
    std::shared_ptr<HardwareInterface> interface_;
    uint32_t registerBase_ = kUnsetBase;
    uint32_t csrBase_ = kUnsetBase;
    std::atomic<uint32_t> readFailures_{0};
    std::atomic<uint32_t> writeFailures_{0};
};

}  // namespace Korvex2

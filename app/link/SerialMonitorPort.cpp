// Register and memory transfers of the link over the boot monitor's serial line protocol.
#include "app/link/SerialMonitorPort.h"

#include "app/link/MonitorProtocol.h"

namespace kx2link {

namespace {
constexpr uint16_t kRegisters = 0xFFFF;
}  // namespace

int SerialMonitorPort::ReadQuad(uint32_t address, uint32_t* value) {
    if (value == nullptr) return kBadArguments;
    int rc = mon_read(port_.get(), kRegisters, address, value, 4);
    if (rc == 4) return 4;
    mon_resync(port_.get(), kRetryResyncCode);
    rc = mon_read(port_.get(), kRegisters, address, value, 4);
    return rc == 4 ? 4 : (rc < 0 ? rc : -1);
}

int SerialMonitorPort::WriteQuad(uint32_t address, uint32_t value, uint32_t jumpRegister) {
    int rc = mon_write(port_.get(), kRegisters, address, &value, 4, jumpRegister);
    if (rc == 4) return 4;
    int resync = mon_resync(port_.get(), kRetryResyncCode);
    // The monitor may jump away before it answers; once it listens again the jump was taken.
    if (address == jumpRegister && resync == kRetryResyncCode) return 4;
    rc = mon_write(port_.get(), kRegisters, address, &value, 4, jumpRegister);
    return rc == 4 ? 4 : (rc < 0 ? rc : -1);
}

int SerialMonitorPort::ReadChunked(uint16_t space, uint32_t address, uint8_t* bytes,
                                   uint32_t length) {
    return mon_read_chunked(port_.get(), space, address, bytes, length);
}

int SerialMonitorPort::WriteChunked(uint16_t space, uint32_t address, const uint8_t* bytes,
                                    uint32_t length, uint32_t jumpRegister) {
    return mon_write_chunked(port_.get(), space, address, bytes, length, jumpRegister);
}

std::unique_ptr<SerialLinkPort> OpenSerialMonitorPort(const std::string& name) {
    return std::make_unique<SerialMonitorPort>(mon_open_port(name.c_str(), kMonitorBaudRate));
}

}  // namespace kx2link

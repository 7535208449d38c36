// The link's serial path: a COM port speaking the boot monitor's line protocol, with one
// resynchronisation and repetition per failed register access. The link opens it through
// OpenSerialMonitorPort unless another opener was installed.
#pragma once

#include <memory>
#include <string>

#include "app/CSerialPort.h"
#include "app/link/SerialLinkPort.h"

namespace kx2link {

class SerialMonitorPort : public SerialLinkPort {
  public:
    explicit SerialMonitorPort(std::unique_ptr<kx2app::CSerialPort> port)
        : port_(std::move(port)) {}

    int ReadQuad(uint32_t address, uint32_t* value) override;
    int WriteQuad(uint32_t address, uint32_t value, uint32_t jumpRegister) override;
    int ReadChunked(uint16_t space, uint32_t address, uint8_t* bytes, uint32_t length) override;
    int WriteChunked(uint16_t space, uint32_t address, const uint8_t* bytes, uint32_t length,
                     uint32_t jumpRegister) override;

    kx2app::CSerialPort* Port() { return port_.get(); }

  private:
    std::unique_ptr<kx2app::CSerialPort> port_;  // closed when the link lets go of this object
};

// Opens a COM port at the monitor's 115200 baud. Throws the text "Error. Cant connect.\n" when
// the port cannot be opened.
std::unique_ptr<SerialLinkPort> OpenSerialMonitorPort(const std::string& name);

}  // namespace kx2link

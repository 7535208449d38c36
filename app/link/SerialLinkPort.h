// The link's serial path: a camera reached through a COM port and its boot monitor's text
// protocol. The link only needs these four transfers; the protocol itself lives in
// SerialMonitorPort, the default opener, which tests may replace with vlk_set_serial_opener.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kx2link {

class SerialLinkPort {
  public:
    virtual ~SerialLinkPort() = default;

    // One register quadlet in space 0xFFFF, with the protocol's own resynchronisation and one
    // repetition: 4 on success, else a negative code. A write to `jumpRegister` that gets no
    // answer but after which the monitor resynchronises counts as done.
    virtual int ReadQuad(uint32_t address, uint32_t* value) = 0;
    virtual int WriteQuad(uint32_t address, uint32_t value, uint32_t jumpRegister) = 0;
    // Chunked transfers: the number of bytes done, or a negative code when none was done.
    virtual int ReadChunked(uint16_t space, uint32_t address, uint8_t* bytes, uint32_t length) = 0;
    virtual int WriteChunked(uint16_t space, uint32_t address, const uint8_t* bytes,
                             uint32_t length, uint32_t jumpRegister) = 0;
};

// Opens the named port at the monitor's speed. Returns no port when the name is not a port; may
// throw the text "Error. Cant connect.\n" when the port exists but cannot be opened.
using SerialLinkOpener = std::function<std::unique_ptr<SerialLinkPort>(const std::string& name)>;

}  // namespace kx2link

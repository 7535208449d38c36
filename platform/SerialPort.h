// The COM port stand-in: "COMn" and "\\.\COMn" name `<ComPortDir>/COM<n>` (no ComPortDir, no
// COM ports, so nothing ever touches a device by accident). One open terminal device, held
// exclusively by flock, set raw through termios, closed by the destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kx2platform {

// The port number of a COM port name ("COM7", "\\\\.\\COM12"); false for any other text.
bool ParseComPortName(const std::string& name, unsigned* port);
// The device path of a COM port name under the ComPortDir setting; false when the name is not a
// COM port name or no ComPortDir is set.
bool ComPortPath(const std::string& name, std::string* path);

// What the line carries. Parity codes: 0 none, 1 odd, 2 even, 3 mark, 4 space. Stop-bits codes:
// 0 one, 1 one and a half (two on this platform), 2 two.
struct SerialLineSettings {
    uint32_t baudRate = 19200;
    uint8_t parity = 0;
    uint8_t dataBits = 8;
    uint8_t stopBits = 0;
    bool parityCheck = false;
    bool rtsCtsHandshake = false;  // output waits for CTS, RTS follows the input queue
    bool xonXoff = false;          // both directions
    uint8_t xonChar = 17;
    uint8_t xoffChar = 19;
};

class SerialPort {
  public:
    // Opens the port for reading and writing without sharing it; null with *error set to the
    // system error (ENOENT for a name that is no COM port, EBUSY when another holder has it,
    // ENOTTY when the path is no terminal).
    static std::unique_ptr<SerialPort> Open(const std::string& name, int* error);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Each returns 0 or the system error.
    int Apply(const SerialLineSettings& settings);
    // Bytes waiting in the input queue, or minus the system error.
    int QueuedInput() const;
    // Discards what the input queue holds. Output is never discarded: on a pseudo-terminal that
    // loses bytes already written by this side.
    int DiscardInput();

    // Reads what is queued, at most `count` bytes, never waiting. The bytes read, or minus the
    // system error (-EAGAIN when nothing is queued).
    long ReadQueued(void* buffer, size_t count);
    // Waits up to `timeoutMs` for input to arrive; true when some is queued.
    bool WaitForInput(int timeoutMs);
    // Writes every byte, waiting at most `timeoutMs` in all for the line to take them, then
    // waits until they have left. The bytes written (possibly fewer), or minus the system error
    // when nothing was written.
    long Write(const void* data, size_t count, int timeoutMs);

    int Descriptor() const { return fd_; }

  private:
    explicit SerialPort(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace kx2platform

// The program's COM port: serves the serial-port cameras' text commands (9600 baud) and the boot
// monitor's line protocol (115200 baud). No operation throws: each records the system error of
// its last failure in LastError() (0 after a success) and callers test results or that code.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/SerialPort.h"

namespace kx2app {

class CSerialPort {
  public:
    // Purge flags.
    static constexpr uint32_t kAbortWrites = 1;
    static constexpr uint32_t kAbortReads = 2;
    static constexpr uint32_t kClearOutput = 4;
    static constexpr uint32_t kClearInput = 8;
    // Flow-control flags.
    static constexpr uint32_t kDsrDtr = 1;
    static constexpr uint32_t kCtsRts = 2;
    static constexpr uint32_t kXonXoff = 16;
    // The event the port watches: a character was received.
    static constexpr uint32_t kEventCharReceived = 1;
    // A read interval of all ones (with no totals) returns at once with what is queued.
    static constexpr uint32_t kReadReturnsAtOnce = 0xFFFFFFFF;
    // Where the settings give a transfer no bound at all, this platform still gives up here.
    static constexpr uint32_t kLongestTransferMs = 5000;

    // Opens and configures the port; LastError() is non-zero when it did not open.
    explicit CSerialPort(const char* portName);
    virtual ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Bytes read; without waitForAll at most what is already queued, never waiting.
    virtual uint32_t Read(void* buffer, uint32_t count, bool waitForAll);
    // Bytes written, bounded by the write time-outs.
    virtual uint32_t Write(const void* buffer, uint32_t count);
    virtual int Hook() { return 0; }
    // Starts a wait for a received character: non-zero when started or already satisfied.
    virtual int WaitEvent();
    // The event mask of the pending wait (waiting for it when asked), else 0.
    virtual uint32_t GetEventResult(bool wait);

    // Configuration: non-zero on success, 0 with LastError() set on failure.
    int SetBaudRate(uint32_t baudRate);
    int SetDataFormat(uint8_t parity, uint8_t dataBits, uint8_t stopBits);
    int SetFlowControl(uint32_t flags, uint32_t xonLimit, uint32_t xoffLimit, uint8_t xonChar,
                       uint8_t xoffChar);
    int SetQueueSizes(uint32_t inputSize, uint32_t outputSize);
    int SetReadTimeouts(uint32_t interval, uint32_t multiplier, uint32_t constant);
    int SetWriteTimeouts(uint32_t multiplier, uint32_t constant);
    int Purge(uint32_t flags);
    int SendControlByte(uint8_t escape);
    // No event-monitor thread is ever started: 0.
    uint32_t StopMonitor() { return 0; }

    uint32_t LastError() const { return lastError_; }
    bool IsOpen() const { return port_ != nullptr; }
    uint32_t EventMask() const { return eventMask_; }

  private:
    int Configure();  // applies settings_; non-zero on success
    uint32_t TransferBoundMs(uint32_t multiplier, uint32_t constant, uint32_t count) const;

    std::unique_ptr<kx2platform::SerialPort> port_;  // null until opened
    uint32_t lastError_ = 0;
    kx2platform::SerialLineSettings settings_;  // being applied
    kx2platform::SerialLineSettings applied_;   // what the line has
    uint32_t readInterval_ = kReadReturnsAtOnce;
    uint32_t readMultiplier_ = 0;
    uint32_t readConstant_ = 0;
    uint32_t writeMultiplier_ = 0;
    uint32_t writeConstant_ = 1000;
    uint32_t eventMask_ = 0;
    bool waitPending_ = false;
};

}  // namespace kx2app

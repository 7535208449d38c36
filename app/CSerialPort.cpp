// COM port over the platform's serial-port stand-in: synchronous transfers, one at a time.
#include "app/CSerialPort.h"

#include <cerrno>
#include <chrono>
#include <thread>

namespace kx2app {

namespace {
using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}
}  // namespace

CSerialPort::CSerialPort(const char* portName) {
    int error = 0;
    port_ = kx2platform::SerialPort::Open(portName != nullptr ? portName : "", &error);
    if (!port_) {
        lastError_ = uint32_t(error != 0 ? error : ENOENT);
        return;
    }
    // The opening configuration: 19200 8N1 with DSR/DTR and CTS/RTS handshake, queues of 4096,
    // reads that return at once, writes bounded by one second. Callers set their own next.
    settings_ = kx2platform::SerialLineSettings();
    settings_.rtsCtsHandshake = true;
    if (Configure() == 0) return;
    SendControlByte(0);
    eventMask_ = 0;
    Purge(kAbortWrites | kAbortReads | kClearOutput | kClearInput);
}

CSerialPort::~CSerialPort() {
    if (!port_) return;
    StopMonitor();
    Purge(kAbortWrites | kAbortReads | kClearOutput | kClearInput);
    port_.reset();
}

int CSerialPort::Configure() {
    lastError_ = 0;
    if (!port_) {
        lastError_ = EBADF;
        return 0;
    }
    int rc = port_->Apply(settings_);
    if (rc != 0) {
        // The line keeps what it had, and so do later changes.
        lastError_ = uint32_t(rc);
        settings_ = applied_;
        return 0;
    }
    applied_ = settings_;
    return 1;
}

uint32_t CSerialPort::TransferBoundMs(uint32_t multiplier, uint32_t constant,
                                      uint32_t count) const {
    uint64_t total = uint64_t(multiplier) * count + constant;
    if (total == 0 || total > kLongestTransferMs) total = kLongestTransferMs;
    return uint32_t(total);
}

uint32_t CSerialPort::Read(void* buffer, uint32_t count, bool waitForAll) {
    lastError_ = 0;
    if (!port_ || buffer == nullptr) return 0;
    int queued = port_->QueuedInput();
    if (queued < 0) {
        lastError_ = uint32_t(-queued);
        queued = 0;
    }
    if (!waitForAll && uint32_t(queued) < count) count = uint32_t(queued);
    if (count == 0) return 0;

    auto* bytes = static_cast<uint8_t*>(buffer);
    const bool atOnce =
        readInterval_ == kReadReturnsAtOnce && readMultiplier_ == 0 && readConstant_ == 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(TransferBoundMs(
                                             readMultiplier_, readConstant_, count));
    uint32_t done = 0;
    while (done < count) {
        long n = port_->ReadQueued(bytes + done, count - done);
        if (n > 0) {
            done += uint32_t(n);
            continue;
        }
        if (n != -EAGAIN && n != -EINTR) {
            lastError_ = uint32_t(-n);
            break;
        }
        if (!waitForAll || atOnce) break;
        int wait = MsLeft(deadline);
        // Between bytes, a pause longer than the interval ends the read.
        if (done > 0 && readInterval_ != 0 && readInterval_ != kReadReturnsAtOnce &&
            int(readInterval_) < wait) {
            wait = int(readInterval_);
        }
        if (wait == 0 || !port_->WaitForInput(wait)) break;
    }
    return done;
}

uint32_t CSerialPort::Write(const void* buffer, uint32_t count) {
    lastError_ = 0;
    if (!port_ || buffer == nullptr || count == 0) return 0;
    long n =
        port_->Write(buffer, count, int(TransferBoundMs(writeMultiplier_, writeConstant_, count)));
    if (n < 0) {
        lastError_ = uint32_t(-n);
        return 0;
    }
    if (uint32_t(n) < count) lastError_ = ETIMEDOUT;
    return uint32_t(n);
}

int CSerialPort::WaitEvent() {
    lastError_ = 0;
    eventMask_ = 0;
    if (!port_) {
        lastError_ = EBADF;
        return 0;
    }
    waitPending_ = true;
    if (port_->QueuedInput() > 0) eventMask_ = kEventCharReceived;
    return 1;
}

uint32_t CSerialPort::GetEventResult(bool wait) {
    lastError_ = 0;
    if (!port_ || !waitPending_) {
        lastError_ = port_ ? EINVAL : EBADF;
        WaitEvent();
        return 0;
    }
    if (port_->QueuedInput() > 0 || (wait && port_->WaitForInput(int(kLongestTransferMs)))) {
        eventMask_ = kEventCharReceived;
        waitPending_ = false;
        return eventMask_;
    }
    return 0;
}

int CSerialPort::SetBaudRate(uint32_t baudRate) {
    settings_.baudRate = baudRate;
    return Configure();
}

int CSerialPort::SetDataFormat(uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    settings_.parityCheck = true;
    settings_.parity = parity;
    settings_.dataBits = dataBits;
    settings_.stopBits = stopBits;
    return Configure();
}

int CSerialPort::SetFlowControl(uint32_t flags, uint32_t xonLimit, uint32_t xoffLimit,
                                uint8_t xonChar, uint8_t xoffChar) {
    // DSR/DTR handshake has no counterpart on this platform's terminals, and the queue limits
    // are the driver's own; both are accepted and left to it.
    (void)xonLimit;
    (void)xoffLimit;
    settings_.rtsCtsHandshake = (flags & kCtsRts) != 0;
    settings_.xonXoff = (flags & kXonXoff) != 0;
    settings_.xonChar = xonChar;
    settings_.xoffChar = xoffChar;
    return Configure();
}

int CSerialPort::SetQueueSizes(uint32_t, uint32_t) {
    lastError_ = 0;
    if (!port_) {
        lastError_ = EBADF;
        return 0;
    }
    return 1;  // the terminal driver sizes its own queues
}

int CSerialPort::SetReadTimeouts(uint32_t interval, uint32_t multiplier, uint32_t constant) {
    lastError_ = 0;
    if (!port_) {
        lastError_ = EBADF;
        return 0;
    }
    readInterval_ = interval;
    readMultiplier_ = multiplier;
    readConstant_ = constant;
    return 1;
}

int CSerialPort::SetWriteTimeouts(uint32_t multiplier, uint32_t constant) {
    lastError_ = 0;
    if (!port_) {
        lastError_ = EBADF;
        return 0;
    }
    writeMultiplier_ = multiplier;
    writeConstant_ = constant;
    return 1;
}

int CSerialPort::Purge(uint32_t flags) {
    lastError_ = 0;
    if (!port_) {
        lastError_ = EBADF;
        return 0;
    }
    // Transfers are synchronous, so there is nothing pending to abort; the output queue is left
    // alone because discarding it on a pseudo-terminal loses what was just written.
    if ((flags & kClearInput) != 0) {
        int rc = port_->DiscardInput();
        if (rc != 0) {
            lastError_ = uint32_t(rc);
            return 0;
        }
    }
    return 1;
}

int CSerialPort::SendControlByte(uint8_t) {
    lastError_ = 0;
    if (!port_) {
        lastError_ = EBADF;
        return 0;
    }
    return 1;  // terminals here never insert line or modem status into the data
}

}  // namespace kx2app

// Serial-port camera: text commands, identity check and the boot-monitor probe.
#include "app/SerialCamera.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "library/foundation/CameraConstants.h"

namespace kx2app {

namespace {

// The reply a camera gives to a command it does not know; SendCommand asks once more when a
// partial reply contains it.
const char* const kNotSupported = "Command Not Supported";
// Stored in the kind word, matching the mark IsSerialCameraGuid looks for.
constexpr uint32_t kSerialKind = 2;

void pause(unsigned ms) {
    // A zero pause skips sleeping, so timings set to 0 run without yielding.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The leading-digits rule of the C runtime; a number beyond 32 bits is no serial number.
uint32_t LeadingNumber(const char* text) {
    // errno is cleared because strtoull sets it only on overflow. strtoull negates a leading
    // minus, so "-5" would wrap to a huge value; the minus check refuses it. Example: "12345 rev"
    // gives 12345, and "4294967296" gives 0.
    errno = 0;
    unsigned long long v = std::strtoull(text, nullptr, 10);
    if (errno != 0 || v > 0xFFFFFFFFull) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '-') return 0;
    return uint32_t(v);
}

void CopyText(char* field, const char* text) {
    size_t n = 0;
    while (n + 1 < Korvex2::CameraInfo::kTextSize && text[n] != '\0') ++n;
    std::memcpy(field, text, n);
    field[n] = '\0';
}

}  // namespace

SerialCameraTimings& serialCameraTimings() {
    // One set of timings is shared by every SerialCamera and created on first use; a change made
    // by a test affects all of them.
    static SerialCameraTimings timings;
    return timings;
}

SerialCamera::~SerialCamera() { Disconnect(); }

void SerialCamera::Fill(const Korvex2::NRVGuid& identifier, uint32_t serial) {
    comPort = identifier.value[0];
    // The serial number is the one the camera reported, not identifier word 1; port and baud rate
    // come from the identifier.
    serialNumber = serial;
    kind = kSerialKind;
    baudRate = identifier.value[3];
}

int SerialCamera::Connect(const Korvex2::NRVGuid* identifier, bool probeMonitor) {
    // Whatever an earlier connection left open is closed, never just dropped: the port is held
    // exclusively and would stay locked.
    Disconnect();
    // The earlier connection is closed even when the identifier is null.
    if (identifier == nullptr) return 7;
    const uint32_t portNumber = identifier->value[0];
    char name[32];
    // Ports from 10 up are opened by their device path, e.g. port 12 as "\\.\COM12".
    if (portNumber < 10) {
        std::snprintf(name, sizeof name, "COM%u", portNumber);
    } else {
        std::snprintf(name, sizeof name, "\\\\.\\COM%u", portNumber);
    }

    auto port = std::make_unique<CSerialPort>(name);
    if (port->LastError() == 0) {
        port->SetBaudRate(identifier->value[3]);
        port->SetDataFormat(0, 8, 0);
        port->SetFlowControl(0, 100, 100, 17, 19);
        port->SetReadTimeouts(1, 0, 0);
        // port_ must be set before SendCommand, which refuses to run without it.
        port_ = std::move(port);
        char reply[kReplySize];
        uint32_t serial = 0;
        const bool didOk = SendCommand("did", reply);
        if (didOk) serial = LeadingNumber(reply);
        // Both commands are always sent. The camera counts as one of the maker's only if "did" got
        // a reply and "dvn" answered exactly the maker's name, after ReadReply cut that reply at
        // its first control character.
        const bool dvnOk =
            SendCommand("dvn", reply) && std::strcmp(reply, kx2shared::kMakerCompanyName) == 0;
        if (didOk && dvnOk) {
            Fill(*identifier, serial);
            return 0;
        }
        // The port is closed before the monitor probe, which opens the same COM port through the
        // link.
        port_.reset();
    }

    // The link numbers COM ports up to 63 and takes any other as port 0: never probe another
    // camera than the one asked for.
    if (probeMonitor && portNumber <= kMaxMonitorPort) {
        kx2link::LinkContext* link = nullptr;
        // A vlk_init that throws is treated like one that found no monitor.
        try {
            link = kx2link::vlk_init(portNumber, "COM");
        } catch (...) {
            link = nullptr;
        }
        if (link != nullptr) {
            monitorLink_ = link;
            uint32_t serial = 0;
            if (ReadMonitorSerialNumber(&serial) == 0) {
                Fill(*identifier, serial);
                return 0;
            }
            // A monitor link that answers no serial number is closed again, and the identifier
            // words are cleared.
            Disconnect();
            return 1;
        }
    }
    return 1;
}

// Can be called any number of times and always returns 0; afterwards IsOpen is false.
int SerialCamera::Disconnect() {
    port_.reset();
    if (monitorLink_ != nullptr) {
        // A close that throws is tried once more after closeRetryMs, so Disconnect itself never
        // throws.
        try {
            kx2link::vlk_close_port(monitorLink_->port);
        } catch (...) {
            pause(serialCameraTimings().closeRetryMs);
            try {
                kx2link::vlk_close_port(monitorLink_->port);
            } catch (...) {
                monitorLink_->port.release();  // dropped without closing
            }
        }
    }
    monitorLink_ = nullptr;
    comPort = serialNumber = kind = baudRate = 0;
    return 0;
}

int SerialCamera::GetSerialNumber(uint32_t* serial) const {
    if (serial != nullptr) *serial = serialNumber;
    return 0;
}

int SerialCamera::GetCameraInfo(Korvex2::CameraInfo* info) {
    if (!port_ && monitorLink_ == nullptr) return 4;
    if (info == nullptr) return 7;
    // Fields are cleared first, so a failed query leaves empty texts rather than stale ones; a dfv
    // failure still leaves the model name filled.
    info->iidcVersion = 0;
    info->serialNumber = 0;
    info->firmwareVersion[0] = '\0';
    info->firmwareBuildTime[0] = '\0';
    info->vendorName[0] = '\0';
    info->sensorInfo[0] = '\0';
    info->modelName[0] = '\0';
    info->serialNumber = serialNumber;
    // A camera in its monitor answers no text commands, so fixed texts are reported for model and
    // firmware.
    if (monitorLink_ != nullptr) {
        CopyText(info->modelName, "VRX-");
        CopyText(info->firmwareVersion, "Unknown");
        return 0;
    }
    char reply[kReplySize];
    if (!SendCommand("dvm", reply)) return 28;
    CopyText(info->modelName, reply);
    if (!SendCommand("dfv", reply)) return 28;
    CopyText(info->firmwareVersion, reply);
    info->bayerTilePattern = Korvex2::BayerTilePattern::None;
    info->isColorCamera = false;
    return 0;
}

int SerialCamera::SendUpdateCommand() {
    if (monitorLink_ != nullptr) return 0;  // the camera runs its monitor already
    if (!port_) return 29;
    port_->Purge(CSerialPort::kClearInput | CSerialPort::kClearOutput);
    // "update" and its line end go as two writes; either one returning 0 fails with 29.
    if (port_->Write("update", 6) == 0 || port_->Write("\n", 1) == 0) return 29;
    return 0;
}

int SerialCamera::ReadMonitorSerialNumber(uint32_t* serial) {
    // Works only in monitor mode: text-command mode gives 2, a closed camera gives 4, and any read
    // result other than 4 gives 28.
    if (port_) return 2;
    if (monitorLink_ == nullptr) return 4;
    uint32_t value = 0;
    if (kx2link::vlk_read_quad(monitorLink_, kMonitorSerialRegister, &value) != 4) return 28;
    if (serial != nullptr) *serial = value;
    return 0;
}

bool SerialCamera::SendLine(const char* command) {
    // Purging both buffers keeps an unread reply to an earlier command from being taken as this
    // one's.
    port_->Purge(CSerialPort::kClearInput | CSerialPort::kClearOutput);
    const uint32_t length = uint32_t(std::strlen(command));
    // A zero-byte write fails only when there was something to write; an empty command sends just
    // the line end.
    if (port_->Write(command, length) == 0 && length > 0) return false;
    return port_->Write("\n", 1) != 0;
}

bool SerialCamera::SendCommand(const char* command, char* reply) {
    // Zeroing first keeps the reply terminated whatever the reader stores.
    std::memset(reply, 0, kReplySize);
    if (!port_ || command == nullptr) return false;
    if (!SendLine(command)) return false;
    if (ReadReply(reply) && reply[0] != '\0') return true;  // whatever it says
    // Only an incomplete reply that contains the not-supported text earns a second try, and that
    // try must end complete, non-empty and without that text.
    if (std::strstr(reply, kNotSupported) == nullptr) return false;
    // The reader stopped inside "Command Not Supported": ask once more.
    std::memset(reply, 0, kReplySize);
    if (!SendLine(command)) return false;
    return ReadReply(reply) && reply[0] != '\0' && std::strstr(reply, kNotSupported) == nullptr;
}

bool SerialCamera::ReadReply(char* reply) {
    if (!port_) return false;
    const SerialCameraTimings& t = serialCameraTimings();
    // With the default timings a reply must begin within 21 polls of about 1 ms each and finish
    // within 61 polls counted from the start. It ends once two reads, each after a 16 ms quiet
    // pause, bring nothing.
    uint32_t count = 0, polls = 0, budget = t.firstBytePolls;
    bool started = false;
    // count stays below kReplySize - 1, so the last byte keeps the zero SendCommand wrote; a full
    // buffer or a spent budget returns false.
    while (polls <= budget && count < kReplySize - 1) {
        uint32_t got = port_->Read(reply + count, 1, false);
        if (got == 1 && !started) {
            started = true;
            // Once a reply has begun it may take the whole reply budget, pauses or not: a
            // reply longer than the first-byte budget (the maker's name and its line end)
            // must not fail for arriving in one piece.
            budget = t.replyPolls;
        }
        if (started && got == 0) {
            budget = t.replyPolls;
            pause(t.quietPauseMs);
            got = port_->Read(reply + count, 1, false);
            if (got == 0) {
                pause(t.quietPauseMs);
                got = port_->Read(reply + count, 1, false);
            }
            if (got == 0) {
                // Complete: the reply ends at its first control character.
                for (uint32_t i = count + 1; i-- > 0;) {
                    if (static_cast<unsigned char>(reply[i]) < 32) reply[i] = '\0';
                }
                return true;
            }
        }
        if (got == 1) {
            ++count;
        } else {
            // Pausing only after empty polls lets bytes that are already waiting be read back to
            // back.
            pause(t.pollPauseMs);
        }
        ++polls;
    }
    return false;
}

}  // namespace kx2app

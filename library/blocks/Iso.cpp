// Image stream settings: construction with the host description, the setters and getters,
// bus speed, bandwidth allocation, caller buffers and the callback. The stream's start and stop
// are in IsoStream.cpp, its data path in IsoDelivery.cpp.
#include "library/blocks/Iso.h"

#include <cstdlib>

namespace Korvex2 {

static const char* const kErrorModule = "Iso";

namespace {

// The highest fixed speed SetIsoSpeed accepts. BusSpeed::Fastest is handled before this check, and
// any later enumerator is refused as an invalid parameter.
constexpr BusSpeed kLastFixedSpeed = BusSpeed::S3200;
// The highest hardware-layer speed code that a Fastest request may resolve to. A reported code
// outside 0 to 6 is refused rather than written.
constexpr int32_t kLastHalSpeed = 6;
// Used when the interface cannot report its fastest speed. Being below 3, it makes SetIsoSpeed
// fall back to the legacy register layout.
constexpr int32_t kLegacyFallbackFastest = 2;
// ISO_CHANNEL_ISO_SPEED layouts.
constexpr uint32_t kSpeed1394b = 0x8000;  // bit 15: 1394b layout, speed in bits 2..0
constexpr uint32_t kSpeed1394bMask = 0x7;
constexpr uint32_t kLegacyClearMask = 0xFCFF7FFF;  // clears bit 15 and the speed bits 25..24
// The two operating-system types that the notification check takes for Linux.
constexpr int32_t kLinuxOsTypes[] = {2, 3};

}  // namespace

Iso::Iso() { Utilities::QuerySystemInfo(&systemInfo); }

Iso::Iso(const Utilities::SystemQueries& queries) {
    Utilities::QuerySystemInfo(&systemInfo, queries);
}

Error Iso::CheckConnected() {
    Error error = CheckConnection();
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    return ErrorOk();
}

// systemInfo is filled once by the constructor, so the answer stays the same for the life of the
// object.
bool Iso::IsLinuxHost() const {
    for (int32_t type : kLinuxOsTypes) {
        if (systemInfo.osType == type) return true;
    }
    return false;
}

// Resolves the request to a hardware-layer code and stores it for the next start. It then
// read-modify-writes ISO_CHANNEL_ISO_SPEED in whichever layout the interface's reported fastest
// speed calls for. Both the connection check and the register read come before the write.
Error Iso::SetIsoSpeed(BusSpeed speed) {
    Error error = CheckConnected();
    if (error != ErrorType::Ok) return error;

    int32_t code = -1;
    if (speed == BusSpeed::Fastest) {
        std::shared_ptr<HardwareInterface> interface = GetInterface();
        if (!interface)
            return KX2_ERROR(ErrorType::LowLevelFailure, "No Hardware Interface present.");
        HALSpeed fastest;
        if (interface->GetFastestSpeed(&fastest) != 0) {
            return KX2_ERROR(ErrorType::LowLevelFailure, "Failed to read fastest bus speed.");
        }
        code = static_cast<int32_t>(fastest);
        // A Fastest request resolves to whatever the interface reports, so this range check is the
        // only guard on that value.
        if (code < 0 || code > kLastHalSpeed) {
            return KX2_ERROR(ErrorType::InvalidParameter, "Invalid speed parameter.");
        }
    } else {
        HALSpeed halSpeed;
        // Negative values and values past S3200 are refused before the mapping, and the mapping
        // itself may refuse the rest.
        if (static_cast<int32_t>(speed) < 0 || speed > kLastFixedSpeed ||
            !BusSpeedToHalSpeed(speed, &halSpeed)) {
            return KX2_ERROR(ErrorType::InvalidParameter, "Invalid speed parameter.");
        }
        code = static_cast<int32_t>(halSpeed);
    }
    // Stays stored even if the register cannot be written; it reaches the layer at the start.
    streamParams.halSpeed = code;

    uint32_t value = 0;
    error = ReadRegister(kIsoChannelIsoSpeed, &value);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);

    int32_t fastest = kLegacyFallbackFastest;
    std::shared_ptr<HardwareInterface> interface = GetInterface();
    HALSpeed reported;
    if (interface && interface->GetFastestSpeed(&reported) == 0) {
        fastest = static_cast<int32_t>(reported);
    }
    // The 1394b layout is chosen when the fastest code is 3 or above and is not the USB code. For
    // example, the fallback value 2 gives the legacy layout.
    const bool capable1394b = fastest >= 3 && fastest != static_cast<int32_t>(HALSpeed::Usb);
    if (capable1394b) {
        // Keeps every other bit, clears bits 2..0 and sets bit 15. Only codes 1 to 5 are written,
        // so codes 0 and 6 leave the speed bits zero. Example: value 0x105 with code 3 gives
        // 0x100, then 0x8100, then 0x8103.
        value = (value & ~kSpeed1394bMask) | kSpeed1394b;
        if (code >= 1 && code <= 5) value |= uint32_t(code);
    } else {
        // Code 1 sets bit 24, codes 2 and 6 set bit 25, and any other code leaves both clear.
        // Example: 0x03008000 with code 2 masks to 0 and becomes 0x02000000.
        value &= kLegacyClearMask;
        if (code == 1) value |= 1u << 24;
        if (code == 2 || code == 6) value |= 1u << 25;
    }
    error = WriteRegister(kIsoChannelIsoSpeed, value);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    return ErrorOk();
}

// Reports the speed stored by SetIsoSpeed and never reads the camera register. A USB interface
// always answers S480, whatever was stored.
Error Iso::GetIsoSpeed(BusSpeed* speed) {
    if (speed == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid NULL parameter.");
    Error error = CheckConnected();
    if (error != ErrorType::Ok) return error;
    std::shared_ptr<HardwareInterface> interface = GetInterface();
    const InterfaceType type = interface ? interface->GetInterfaceType() : InterfaceType::Unknown;
    if (type == InterfaceType::Usb) {
        *speed = BusSpeed::S480;
    } else if (type == InterfaceType::Ieee1394) {
        // Only the IEEE-1394 codes 0-5 read back; the USB code and "never set" are unknown.
        BusSpeed mapped = BusSpeed::Unknown;
        const int32_t code = streamParams.halSpeed;
        // The USB code and every code after it count as unknown, as does the initial "never set"
        // value below zero.
        if (code < 0 || code >= static_cast<int32_t>(HALSpeed::Usb) ||
            !HalSpeedToBusSpeed(static_cast<HALSpeed>(code), &mapped)) {
            mapped = BusSpeed::Unknown;
        }
        *speed = mapped;
    } else {
        *speed = BusSpeed::Unknown;
    }
    return ErrorOk();
}

// Accepts any size, 0 included, with no connection or streaming check. The value is used at the
// next start.
Error Iso::SetBufferSize(uint32_t bytes) {
    streamParams.bufferSize = bytes;
    return ErrorOk();
}

Error Iso::SetNumBuffers(uint32_t count) {
    // A stream without buffers cannot deliver anything and its set-up would underflow.
    if (count == 0) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid number of buffers.");
    streamParams.numBuffers = count;
    return ErrorOk();
}

Error Iso::GetNumBuffers(uint32_t* count) {
    if (count == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid NULL parameter.");
    *count = streamParams.numBuffers;
    return ErrorOk();
}

Error Iso::SetNumImageNotifications(uint32_t count) {
    // A buffer needs at least its final notification; 0 would wrap the per-buffer plan.
    if (count == 0) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid number of image notifications.");
    }
    // Without an interface, the result is that of the connection check, and the count is not
    // stored.
    std::shared_ptr<HardwareInterface> interface = GetInterface();
    if (!interface) return CheckConnected();
    const bool linuxHost = IsLinuxHost();
    // Only a non-Linux host with an IEEE-1394 interface stores the count. Elsewhere a count of 1
    // returns success without storing, so numImageNotifications keeps its earlier value, which
    // starts at 1.
    if (interface->GetInterfaceType() == InterfaceType::Ieee1394 && !linuxHost) {
        numImageNotifications = count;
        return ErrorOk();
    }
    if (count > 1) {
        if (linuxHost) {
            return KX2_ERROR(ErrorType::InvalidParameter,
                             "Partial image notifications are not supported on Linux.");
        }
        return KX2_ERROR(ErrorType::InvalidParameter,
                         "Image notifications > 1 only available for IEEE1394 cameras.");
    }
    return ErrorOk();
}

Error Iso::GetNumImageNotifications(uint32_t* count) {
    if (count == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid NULL parameter.");
    *count = numImageNotifications;
    return ErrorOk();
}

// Any value is stored, with no range check.
Error Iso::SetGrabTimeout(int32_t milliseconds) {
    grabTimeout = milliseconds;
    return ErrorOk();
}

Error Iso::GetGrabTimeout(int32_t* milliseconds) {
    if (milliseconds == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid NULL parameter.");
    }
    *milliseconds = grabTimeout;
    return ErrorOk();
}

Error Iso::SetPacketSize(uint32_t bytes) {
    // 0 is accepted here and refused at the start.
    if (bytes > kMaxPacketSize)
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid packet size.");
    streamParams.packetSize = bytes;
    return ErrorOk();
}

Error Iso::SetGrabMode(GrabMode mode) {
    // Unspecified is refused here even though the enum defines it.
    if (mode != GrabMode::LatestImage && mode != GrabMode::QueuedImages) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid grabmode parameter.");
    }
    grabMode = mode;
    return ErrorOk();
}

Error Iso::GetGrabMode(GrabMode* mode) {
    if (mode == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid grabmode parameter.");
    }
    *mode = grabMode;
    return ErrorOk();
}

// Refused only while a connected stream runs. When disconnected, the values are stored and are
// copied for the stream at its next start.
Error Iso::SetImageParameters(uint32_t newRows, uint32_t newCols, uint32_t newBitsPerPixel,
                              PixelFormat newPixelFormat, BayerTilePattern newBayerTilePattern) {
    if (CheckConnection() == ErrorType::Ok && IsStreaming()) {
        return KX2_ERROR(ErrorType::IsochAlreadyStarted,
                         "Cannot change image parameters when streaming.");
    }
    rows = newRows;
    cols = newCols;
    bitsPerPixel = newBitsPerPixel;
    pixelFormat = newPixelFormat;
    bayerTilePattern = newBayerTilePattern;
    return ErrorOk();
}

Error Iso::GetImageParameters(uint32_t* outRows, uint32_t* outCols, uint32_t* outBitsPerPixel,
                              PixelFormat* outPixelFormat, BayerTilePattern* outBayerTilePattern) {
    if (outRows == nullptr || outCols == nullptr || outBitsPerPixel == nullptr ||
        outPixelFormat == nullptr || outBayerTilePattern == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "An image parameter is NULL.");
    }
    *outRows = rows;
    *outCols = cols;
    *outBitsPerPixel = bitsPerPixel;
    *outPixelFormat = pixelFormat;
    *outBayerTilePattern = bayerTilePattern;
    return ErrorOk();
}

// Unlike SetImageParameters, this has no streaming check. The field is atomic because the stream
// threads may read it while it changes.
Error Iso::SetBayerTilePattern(BayerTilePattern newBayerTilePattern) {
    bayerTilePattern = newBayerTilePattern;
    return ErrorOk();
}

// The mode is validated before the connection check, so Unsupported and Unspecified fail even when
// disconnected.
Error Iso::SetBandwidthAllocation(BandwidthAllocation mode) {
    if (mode != BandwidthAllocation::Off && mode != BandwidthAllocation::On) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Could not set the bandwidth allocation.");
    }
    Error error = CheckConnected();
    if (error != ErrorType::Ok) return error;
    std::shared_ptr<HardwareInterface> interface = GetInterface();
    if (!interface || interface->SetBandwidthAllocation(mode == BandwidthAllocation::On) != 0) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Could not set the bandwidth allocation.");
    }
    return ErrorOk();
}

Error Iso::GetBandwidthAllocation(BandwidthAllocation* mode) {
    // The connection check comes before the null check, so a disconnected call with a null pointer
    // reports the connection failure instead.
    Error error = CheckConnected();
    if (error != ErrorType::Ok) return error;
    if (mode == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid NULL parameter.");
    std::shared_ptr<HardwareInterface> interface = GetInterface();
    bool allocated = false;
    // A missing interface is treated as not implemented and ends in the error below. Only
    // kNotSupported is turned into a successful Unsupported answer.
    const HALResult result =
        interface ? interface->GetBandwidthAllocation(&allocated) : HalStatus::kNotImplemented;
    if (result == HalStatus::kOk) {
        *mode = allocated ? BandwidthAllocation::On : BandwidthAllocation::Off;
        return ErrorOk();
    }
    if (result == HalStatus::kNotSupported) {
        *mode = BandwidthAllocation::Unsupported;
        return ErrorOk();
    }
    return KX2_ERROR(ErrorType::InvalidParameter, "Could set the bandwidth allocation.");
}

// A buffer size of 0 is accepted here. Clearing libraryAllocatedBuffers makes every later start
// use this memory until something sets the flag again.
Error Iso::SetUserBuffers(uint8_t* base, uint32_t bufferSize, uint32_t numBuffers) {
    if (CheckConnection() == ErrorType::Ok && IsStreaming()) {
        return KX2_ERROR(ErrorType::IsochAlreadyStarted,
                         "Isochronous image transfer has been started.");
    }
    if (base == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "ppMemBuffers parameter is not set.");
    }
    if (numBuffers == 0)
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid number of buffers.");
    streamParams.bufferSize = bufferSize;
    streamParams.numBuffers = numBuffers;
    userBufferBase = base;
    // Computed in 64 bits so the product cannot wrap. Example: 0x80000000 × 4 gives 0x200000000.
    userBufferBytes = uint64_t(bufferSize) * numBuffers;
    libraryAllocatedBuffers = false;
    return ErrorOk();
}

Error Iso::SetCallback(ImageEventCallback callback, void* data) {
    // The lock keeps the callback and its data a matching pair for the stream threads that read
    // them under the same mutex.
    std::lock_guard<std::mutex> lock(callbackMutex);
    imageCallback = callback;
    callbackData = data;
    return ErrorOk();
}

// A disconnected Iso answers false without taking stateMutex. Before the first start, streamStatus
// is null and the answer is also false.
bool Iso::IsStreaming() {
    if (CheckConnection() != ErrorType::Ok) return false;
    std::lock_guard<std::mutex> lock(stateMutex);
    return streamStatus && streamStatus->running;
}

// Tolerates a null array and a null entry block. numBuffers bounds the loop, so it must not exceed
// the number of entries allocated.
void Iso::bufferArrayDeleter(HALBufferArray* array) {
    if (array == nullptr) return;
    if (array->entries != nullptr) {
        for (uint32_t i = 0; i < array->numBuffers; ++i) {
            // Entries marked userOwned point into the caller's block and are left alone. Only
            // library memory is freed.
            if (array->entries[i].userOwned == 0) std::free(array->entries[i].data);
        }
        std::free(array->entries);
    }
    delete array;
}

}  // namespace Korvex2

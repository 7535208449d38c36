// IIDC camera, capture start: works out what an image of the camera's current mode looks like
// (rows, columns, bits per pixel, pixel format, Bayer tile, bytes per packet), hands it to the
// stream block and starts the stream.
#include "library/camera/IidcCameraInternal.h"

namespace Korvex2 {

static const char* const kErrorModule = "IidcCameraInternal";

namespace {

// The geometry of the images of the camera's current mode.
struct CaptureShape {
    uint32_t rows = 0;
    uint32_t cols = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t packetSize = 0;
    PixelFormat pixelFormat = PixelFormat::Mono8;
    BayerTilePattern tile = BayerTilePattern::None;
};

constexpr uint32_t kSmallestPacket = 8;  // a mode that reports no packet size gets this

bool CarriesBayerTile(PixelFormat format) {
    return format == PixelFormat::Raw8 || format == PixelFormat::Raw12 ||
           format == PixelFormat::Raw16 || format == PixelFormat::Rgb8;
}

}  // namespace

Error IidcCameraInternal::StartCapture(ImageEventCallback callback, void* pCallbackData) {
    // The whole start is one turn of the stream, so a stop or a disconnect from another thread
    // (an image callback of another camera among them) comes before it or after it, never
    // within: it never finds the stream half started, or the camera detached under it.
    Iso::Turn turn(*iso_);
    Error error = CheckConnection();
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    if (iso_->IsStreaming()) {
        return KX2_ERROR(ErrorType::IsochAlreadyStarted, "Isoch has already been started.");
    }
    // Every Camera object on one camera shares its interface, which carries one stream. The
    // claim comes before the first write (the speed, then ISO_EN) and holds until the start
    // has ended, so of two objects starting at once exactly one goes on.
    error = iso_->ClaimStream();
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    error = StartClaimedCapture(turn, callback, pCallbackData);
    iso_->ReleaseStreamClaim();  // a stream that started keeps the camera until it stops
    return error;
}

Error IidcCameraInternal::StartClaimedCapture(const Iso::Turn& turn, ImageEventCallback callback,
                                              void* pCallbackData) {
    VideoMode videoMode = static_cast<VideoMode>(0);
    FrameRate frameRate = static_cast<FrameRate>(0);
    Error error = GetVideoModeAndFrameRate(&videoMode, &frameRate);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error,
                               "Could not get the current video mode and frame rate.");
    }
    CaptureShape shape;
    error = videoMode == VideoMode::Format7
                ? ReadFormat7Shape(&shape.rows, &shape.cols, &shape.bitsPerPixel, &shape.packetSize,
                                   &shape.pixelFormat)
                : ReadFixedModeShape(videoMode, frameRate, &shape.rows, &shape.cols,
                                     &shape.bitsPerPixel, &shape.packetSize, &shape.pixelFormat);
    if (error != ErrorType::Ok) return error;
    if (CarriesBayerTile(shape.pixelFormat)) GetBayerTilePattern(&shape.tile);

    // Computed wide: sizes the camera reports must not wrap into a buffer too small for them.
    const uint64_t bufferSize = uint64_t(shape.bitsPerPixel) * shape.cols * shape.rows / 8;
    if (bufferSize > 0xFFFFFFFFu) {
        Error cause = KX2_ERROR(ErrorType::InvalidParameter,
                                "An image of %u x %u at %u bits per pixel does not fit a buffer.",
                                shape.cols, shape.rows, shape.bitsPerPixel);
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, cause, "Error setting buffer size.");
    }
    error = iso_->SetBufferSize(uint32_t(bufferSize));
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error setting buffer size.");
    }
    error = iso_->SetPacketSize(shape.packetSize == 0 ? kSmallestPacket : shape.packetSize);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error setting packet size.");
    }
    error = iso_->SetImageParameters(shape.rows, shape.cols, shape.bitsPerPixel, shape.pixelFormat,
                                     shape.tile);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error,
                               "Error setting current image settings.");
    }

    CameraConfiguration configuration;
    GetConfiguration(&configuration);  // only the speed is looked at; a failure keeps Unspecified
    if (configuration.isochBusSpeed == BusSpeed::Unspecified ||
        configuration.isochBusSpeed == BusSpeed::Unknown) {
        error = iso_->SetIsoSpeed(BusSpeed::Fastest);
        if (error != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::Failed, error,
                                   "Failed to set isochronous bus speed.");
        }
    }
    error = iso_->StartIsoStream(turn, callback, pCallbackData, iso_);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IsochStartFailed, error,
                               "Error starting isochronous stream.");
    }
    return ErrorOk();
}

Error IidcCameraInternal::ReadFormat7Shape(uint32_t* rows, uint32_t* cols, uint32_t* bitsPerPixel,
                                           uint32_t* packetSize, PixelFormat* pixelFormat) {
    Format7ImageSettings settings;
    settings.pixelFormat = static_cast<PixelFormat>(0);
    unsigned packet = 0;
    float percentage = 0;
    Error error = GetFormat7Configuration(&settings, &packet, &percentage);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error,
                               "Could not get the Format7 configuration.");
    }
    *cols = settings.width;
    *rows = settings.height;
    *packetSize = packet;
    unsigned bits = 0;
    error = Format7::GetBitsPerPixel(settings.pixelFormat, &bits);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::Failed, error,
                               "Could not get bpp value of specified pixel format.");
    }
    *bitsPerPixel = bits;
    *pixelFormat = settings.pixelFormat;
    return ErrorOk();
}

Error IidcCameraInternal::ReadFixedModeShape(VideoMode videoMode, FrameRate frameRate,
                                             uint32_t* rows, uint32_t* cols, uint32_t* bitsPerPixel,
                                             uint32_t* packetSize, PixelFormat* pixelFormat) {
    unsigned width = 0, height = 0, bits = 0;
    Error error = DcamFormat::GetImageDimensions(videoMode, &width, &height, &bits);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error,
                               "Could not get image size for the specified DCAM format.");
    }
    *cols = width;
    *rows = height;
    *bitsPerPixel = bits;
    int quadlets = 0;
    error = DcamFormat::GetQuadletsPerPacket(videoMode, frameRate, &quadlets);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::InvalidPacketSize, error,
                               "Could not calculate packet size for the specified DCAM format.");
    }
    if (quadlets == -1) {
        return KX2_ERROR(ErrorType::InvalidPacketSize,
                         "Could not calculate packet size for the specified DCAM format (%d, %d).",
                         static_cast<int>(videoMode), static_cast<int>(frameRate));
    }
    *packetSize = uint32_t(quadlets) * 4;
    // A camera with the white-balance feature is a colour camera: its Y modes carry raw data.
    PropertyInfo whiteBalance{};
    whiteBalance.type = PropertyType::WhiteBalance;
    const bool colour = GetPropertyInfo(&whiteBalance) == ErrorType::Ok;
    error = DcamFormat::GetPixelFormat(videoMode, colour, pixelFormat);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error,
                               "Error calculating pixel format from video mode.");
    }
    return ErrorOk();
}

}  // namespace Korvex2

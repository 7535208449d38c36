// Camera implementation base, capture: fetching a finished image, or the finished part of one,
// from the stream block, with the camera's Bayer tile read again for the raw formats.
#include "library/camera/CameraInternal.h"

namespace Korvex2 {

static const char* const kErrorModule = "CameraInternal";

namespace {

bool CarriesBayerTile(PixelFormat format) {
    return format == PixelFormat::Raw8 || format == PixelFormat::Raw12 ||
           format == PixelFormat::Raw16 || format == PixelFormat::Rgb8;
}

}  // namespace

Error CameraInternal::RetrieveBuffer(Image* pImage) {
    Error error = CheckConnection();
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    uint32_t rows = 0, cols = 0, bitsPerPixel = 0;
    PixelFormat format = PixelFormat::Mono8;
    BayerTilePattern stored = BayerTilePattern::None;
    iso_->GetImageParameters(&rows, &cols, &bitsPerPixel, &format, &stored);
    // A tile change on the camera reaches the next image.
    BayerTilePattern tile = BayerTilePattern::None;
    if (CarriesBayerTile(format)) GetBayerTilePattern(&tile);
    if (tile != stored) iso_->SetBayerTilePattern(tile);
    error = iso_->RetrieveImage(pImage);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    return ErrorOk();
}

Error CameraInternal::RetrievePartialBuffer(Image* pImage, unsigned bufferNumber) {
    Error error = CheckConnection();
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    error = iso_->RetrievePartialImage(pImage, bufferNumber);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    return ErrorOk();
}

}  // namespace Korvex2

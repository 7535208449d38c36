// Camera models with their configuration ROM.
#include "vcam/VirtualCamera.h"

namespace kx2vcam {

std::shared_ptr<CameraModel> MakeVirtualCamera(uint32_t serialNumber, const std::string& modelName,
                                               const std::string& vendorName) {
    ConfigRomContents contents;
    contents.serialNumber = serialNumber;
    contents.modelName = modelName;
    contents.vendorName = vendorName;
    return MakeVirtualCamera(contents);
}

std::shared_ptr<CameraModel> MakeVirtualCamera(const ConfigRomContents& contents) {
    auto camera = std::make_shared<CameraModel>();
    ConfigRom::Write(*camera, contents);
    return camera;
}

}  // namespace kx2vcam

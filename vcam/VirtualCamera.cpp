// Camera models with their configuration ROM, and whole cameras that can be updated.
#include "vcam/VirtualCamera.h"

#include "vcam/Profiles.h"

namespace kx2vcam {

namespace {
// The model code register (space 0xFFFF) that tells where a camera keeps its calibration.
constexpr uint32_t kModelCodeRegister = 0xF0F01F24;
}  // namespace

std::shared_ptr<CameraModel> MakeVirtualCamera(uint32_t serialNumber, const std::string& modelName,
                                               const std::string& vendorName) {
    // Sets only the identity; every other ROM field keeps the ConfigRomContents default.
    ConfigRomContents contents;
    contents.serialNumber = serialNumber;
    contents.modelName = modelName;
    contents.vendorName = vendorName;
    return MakeVirtualCamera(contents);
}

std::shared_ptr<CameraModel> MakeVirtualCamera(const ConfigRomContents& contents) {
    auto camera = std::make_shared<CameraModel>();
    // Writes the ROM into a freshly made model and hands the model back shared.
    ConfigRom::Write(*camera, contents);
    return camera;
}

FullCamera::~FullCamera() {
    // Waits for the monitor's background restart work before the members, and with them the model,
    // are released.
    if (monitor) monitor->JoinBackground();
}

std::unique_ptr<FullCamera> MakeFullCamera(const FullCameraOptions& options, std::string* error) {
    const CameraProfile* profile = FindProfile(options.family);
    // error must be non-null, and it is written only on this failure.
    if (profile == nullptr) {
        *error = "unknown camera family: " + options.family;
        return nullptr;
    }
    ConfigRomContents rom;
    rom.serialNumber = options.serialNumber;
    // Empty names fall back to the family's, so the ROM and the answered names agree.
    rom.modelName = options.modelName.empty() ? profile->modelName : options.modelName;
    rom.vendorName = options.vendorName.empty() ? profile->vendorName : options.vendorName;
    rom.maxRec = options.maxRec;
    auto camera = std::make_unique<FullCamera>();
    camera->model = MakeVirtualCamera(rom);
    // Applied after the ROM is written and before the names are set again from it.
    ApplyProfile(*camera->model, *profile);
    // The names the ROM carries are the ones the camera answers with.
    camera->model->SetModelName(rom.modelName);
    camera->model->SetVendorName(rom.vendorName);
    // The register is written only on request, so a model code of 0 can still be set explicitly.
    if (options.hasModelCode) {
        camera->model->PokeQuadlet(CameraModel::kRegisterSpace, kModelCodeRegister,
                                   options.modelCode);
    }
    BlockRegistersConfig blocks;
    blocks.gige = options.gige;
    camera->blocks = std::make_unique<BlockRegisters>(*camera->model, blocks);
    if (options.monitor) {
        BootMonitorConfig monitor;
        // The monitor gets the same serial number the ROM carries.
        monitor.serialNumber = options.serialNumber;
        monitor.rejoinAfterMs = options.rejoinAfterMs;
        camera->monitor = BootMonitor::Install(*camera->model, monitor);
    }
    return camera;
}

}  // namespace kx2vcam

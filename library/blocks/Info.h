// The camera-information block: fills a CameraInfo from the configuration ROM, the interface's
// configuration query, the maker's board, sensor and firmware registers and, for GigE cameras,
// the GigE Vision bootstrap registers. Keeps no state; every call reads the camera anew.
#pragma once

#include <cstdint>

#include "library/blocks/CameraInfo.h"
#include "library/blocks/CameraModelTable.h"
#include "library/blocks/SensorTables.h"
#include "library/foundation/Error.h"
#include "library/foundation/IOBase.h"

namespace Korvex2 {

// Thread use: any thread; register accesses are serialised by IOBase and the interface. The
// caller keeps the interface attached for the whole of GetCameraInfo.
class Info : public IOBase {
  public:
    Info() = default;
    ~Info() override = default;

    // Fills a record that the CameraInfo constructor has set to its unset values. Writes only
    // the fields its path reaches; after a failure the fields of the earlier steps stay written.
    Error GetCameraInfo(CameraInfo* info);

    // Configuration ROM (initial register space).
    Error ParseConfigRom(ConfigROM* rom);
    Error FindConfigRomEntry(uint8_t key, uint32_t startOffset, int32_t count,
                             uint32_t* entryOffset, uint32_t* value);
    Error ReadKeywordLeaf(char* text);  // text holds ConfigROM::kTextSize bytes
    Error GetIidcVersion(const ConfigROM* rom, uint32_t* version);

    // Firmware texts (512 bytes each); an unreadable register gives "Unknown".
    Error GetFirmwareVersion(char* text);
    Error GetFirmwareBuildTime(char* text);

    // Network fields: a register that cannot be read leaves its field zero.
    Error GetNonGevNetworkInfo(CameraInfo* info);
    Error GetGigEInfo(CameraInfo* info);

    // Model family, colour and sensor.
    Error GetCameraType(const char* modelName, CameraType* type);
    Error GetColorType(CameraType type, ColorType* color);
    Error GetColorTypeFromTile(ColorType* color);
    Error GetSensorInfo(CameraType type, char* sensorInfo, char* sensorResolution);
    Error IsHiRes(CameraType type, bool* hiRes);
    Error LookupSensor(int32_t key, ColorType color, const SensorEntry* table, char* sensorInfo,
                       char* sensorResolution);
    Error GetBoardVersion(uint32_t* version);
    Error GetSensorType(uint32_t* type);

    // One sensor lookup per family that has sensor tables.
    Error GetSorvaneSensorInfo(char* sensorInfo, char* sensorResolution);
    Error GetSorvane2SensorInfo(char* sensorInfo, char* sensorResolution);
    Error GetTizzetSensorInfo(char* sensorInfo, char* sensorResolution);
    Error GetSorvaneExpressSensorInfo(char* sensorInfo, char* sensorResolution);
    Error GetVarisellSensorInfo(char* sensorInfo, char* sensorResolution);
    Error GetLumiketMvSensorInfo(char* sensorInfo, char* sensorResolution);
    Error GetQuellarSensorInfo(char* sensorInfo, char* sensorResolution);
    Error GetPemmick3SensorInfo(char* sensorInfo, char* sensorResolution);
    Error GetStrellixSensorInfo(char* sensorInfo, char* sensorResolution);
    Error GetMarrowickSensorInfo(char* sensorInfo, char* sensorResolution);
    Error GetTizzet2SensorInfo(char* sensorInfo, char* sensorResolution);
    Error GetTizzet3SensorInfo(char* sensorInfo, char* sensorResolution);

  private:
    // Lookups keyed by the sensor type's bits 31:20 after a check of the board's bits 31:20.
    Error LookupByCheckedBoard(CameraType type, uint32_t boardFamily, const SensorEntry* table,
                               char* sensorInfo, char* sensorResolution);
    // Lookups that take the camera's colour type; colourText names the failure of that step.
    Error ColorTypeForLookup(CameraType type, const char* colourText, ColorType* color);
};

}  // namespace Korvex2

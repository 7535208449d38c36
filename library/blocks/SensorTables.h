// The maker's sensor tables: per model family, the sensor description by the key that the
// family's board and sensor registers give and by colour. Each table ends in a row with key -1.
#pragma once

#include <cstdint>

#include "library/blocks/CameraModelTable.h"

namespace Korvex2 {

struct SensorEntry {
    int32_t key;      // 0 matches every key
    ColorType color;  // Any matches every colour
    char description[512];
};

extern const SensorEntry kSorvaneSensors[];         // Sorvane
extern const SensorEntry kSorvane2Sensors[];        // Sorvane2
extern const SensorEntry kSorvaneExpressSensors[];  // SorvaneExpress
extern const SensorEntry kLumiketMvSensors[];       // LumiketMv
extern const SensorEntry kVarisellSensors[];        // Varisell
extern const SensorEntry kTizzetSensors[];          // Tizzet
extern const SensorEntry kQuellarSensors[];         // Quellar
extern const SensorEntry kPemmick3Sensors[];        // Pemmick3
extern const SensorEntry kMarrowickASensors[];      // Marrowick A
extern const SensorEntry kMarrowickBSensors[];      // Marrowick B
extern const SensorEntry kTizzet2ASensors[];        // Tizzet2 A
extern const SensorEntry kTizzet2BSensors[];        // Tizzet2 B
extern const SensorEntry kTizzet3ASensors[];        // Tizzet3 A
extern const SensorEntry kTizzet3BSensors[];        // Tizzet3 B

}  // namespace Korvex2

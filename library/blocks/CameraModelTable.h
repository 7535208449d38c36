// The maker's model families and the fixed table that turns a camera's model name into its
// family. The camera-information block matches names against it case-insensitively.
#pragma once

#include <cstdint>

namespace Korvex2 {

enum class CameraType : int32_t {
    Unknown = -1,  // no table row matched
    Lumiket = 0,
    Sorvane = 1,
    Quoran = 2,
    Pemmick = 3,
    Brannock = 4,
    Quellar = 5,
    Tizzet = 6,
    SorvaneExpress = 7,
    Pressane = 8,
    Sorvane2 = 9,
    Tizzet2 = 10,
    LumiketMv = 11,
    Brannock2 = 12,
    Brannock3 = 13,
    Marrowick = 14,
    Pemmick3 = 15,
    Varisell = 16,
    Strellix = 17,
    Tizzet3 = 18,
};

// Operations yield Color or Mono; Any is the wildcard of the sensor tables.
enum class ColorType : int32_t { Color = 0, Mono = 1, Any = 2 };

struct CameraModelEntry {
    char name[512];
    CameraType type;
};

// Rows in match order, ended by a row with an empty name and type Unknown. A longer name stands
// before every shorter name it contains, since the first row found wins.
extern const CameraModelEntry CameraModelTable[];

}  // namespace Korvex2

// The model-name table: the texts are the names the maker's cameras report, matched in order.
#include "library/blocks/CameraModelTable.h"

namespace Korvex2 {

// Rows are tried first to last, so a longer name must precede a shorter one that it contains:
// "Lumiket MV" before "Lumiket", and "Sorvane Express" and "Sorvane2" before "Sorvane". Two
// spellings lead to Brannock3 and two to Marrowick. The final empty row ends the scan and gives
// Unknown.
const CameraModelEntry CameraModelTable[] = {
    {"Lumiket MV", CameraType::LumiketMv},
    {"Lumiket", CameraType::Lumiket},
    {"Sorvane Express", CameraType::SorvaneExpress},
    {"Sorvane2", CameraType::Sorvane2},
    {"Sorvane", CameraType::Sorvane},
    {"Quoran", CameraType::Quoran},
    {"Pemmick3", CameraType::Pemmick3},
    {"Pemmick", CameraType::Pemmick},
    {"Brannock X3", CameraType::Brannock3},
    {"Brannock3", CameraType::Brannock3},
    {"Brannock2", CameraType::Brannock2},
    {"Brannock", CameraType::Brannock},
    {"Quellar", CameraType::Quellar},
    {"Tizzet3", CameraType::Tizzet3},
    {"Tizzet2", CameraType::Tizzet2},
    {"Tizzet", CameraType::Tizzet},
    {"Pressane", CameraType::Pressane},
    {"Marrowick", CameraType::Marrowick},
    {"MW2", CameraType::Marrowick},
    {"Varisell", CameraType::Varisell},
    {"Strellix", CameraType::Strellix},
    {"", CameraType::Unknown},
};

}  // namespace Korvex2

// Which bus layer new bus masters use: the hardware layers, or a fake that a test put in.
#include "library/camera/BusLayer.h"

#include <mutex>

namespace Korvex2 {

namespace {
std::mutex gLayerMutex;                // guards gTestLayer
std::shared_ptr<BusLayer> gTestLayer;  // null: the hardware layers
}  // namespace

std::shared_ptr<BusLayer> CurrentBusLayer() {
    {
        std::lock_guard<std::mutex> lock(gLayerMutex);
        if (gTestLayer) return gTestLayer;
    }
    return HardwareBusLayer();
}

void SetBusLayerForTesting(std::shared_ptr<BusLayer> layer) {
    std::lock_guard<std::mutex> lock(gLayerMutex);
    gTestLayer = std::move(layer);
}

}  // namespace Korvex2

// Which images the camera needs: every image is compared with the block already at its flash
// address (validity, versions, time stamps, headers), then the list's order is checked.
#pragma once

#include "app/loader/LoaderRun.h"

namespace kx2loader {

// Gives every image its state (skip, update, must update) and prints the verdicts.
void decideImages(LoaderRun& run);
// Refuses (or with -X drops) an update image after a must-update image.
void checkImageOrder(LoaderRun& run);

}  // namespace kx2loader

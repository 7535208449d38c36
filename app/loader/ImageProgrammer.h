// Programming the chosen images through the boot monitor: the monitor is made to run from the
// bank not being written, the image's sectors are erased, the image written (its first eight
// bytes last) and read back; at the end the camera is restarted or jumps to a given address.
#pragma once

#include "app/loader/LoaderRun.h"

namespace kx2loader {

// Programs every image whose state is not skip, in list order.
void programImages(LoaderRun& run);
// The "restart" task: the -J jump, or with -B a restart by architecture.
void finishRun(LoaderRun& run);

}  // namespace kx2loader

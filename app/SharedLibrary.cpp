// The shared library's own translation unit: its exports (loadFirmware and the kx2 C interface)
// come whole from the loader, link and camera libraries linked into it.
#include "app/loader/FirmwareLoader.h"
#include "library/camera/kx2.h"

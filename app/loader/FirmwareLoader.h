// The firmware loader: one call updates the flash (and optionally the EEPROM channels) of one
// camera through its boot monitor. Called from C++ only: a fatal error is thrown as the text
// (const char*) after the link is closed; the caller must copy it before the next run.
#pragma once

#include "app/loader/LoaderReporting.h"

// argv[0] is the program name, then options, then firmware package paths. Returns 0 when the
// run completed, 1 when the link to the camera cannot be opened, 2 after the usage text.
extern "C" int loadFirmware(int argc, char** argv);

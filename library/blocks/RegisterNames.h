// The names of the camera's command registers, one per quadlet from offset 0x000 to 0x2000:
// the IIDC names and the camera's own, "Unknown" elsewhere. Built before main and read-only
// afterwards; data the library carries, with no lookup of its own.
#pragma once

#include <cstddef>

namespace Korvex2 {

// Entry i names the register at command offset 4 x i.
constexpr size_t kRegisterNameCount = 2049;
extern const char* RegisterNames[kRegisterNameCount];

// Fills the table; runs once among the library's static initialisers.
void InitRegisterNames();

}  // namespace Korvex2

// Where the camera's flash lies, how its chips divide into banks and erase sectors, which bank
// may be written while the monitor runs from the other, and the two one-off repairs built on
// that geometry: the hardware-information patch image and the boot-zero patch.
#pragma once

#include <cstdint>

#include "app/link/BootMonitorLink.h"
#include "app/loader/FirmwareImage.h"

namespace kx2loader {

constexpr uint32_t kDefaultFlashBase = 0xFF000000;
constexpr uint32_t kC6xFlashBase = 0x90000000;
constexpr uint32_t kDefaultChipId = 0x1F00CB;
constexpr uint32_t kC6xChipId = 0x12345678;  // a chip without table
constexpr uint32_t kBootZeroChipId = 0x1F00C0;

uint32_t flashBase();
// Total bytes of the chip's table; 0 for an id without table.
uint32_t flashChipSize(uint32_t chipId);
uint32_t currentFlashChipSize();
// The largest chip of the table: no image, and no set of images, can need more.
uint32_t largestFlashChipSize();
bool flashContains(uint32_t address, uint32_t length);
// Start of the sector holding `address` with its size and number, or 0.
uint32_t findFlashSector(uint32_t address, uint32_t* size, uint32_t* index);
// Null with the writable range [start, end), or the reason.
const char* findWritableBank(kx2link::LinkContext* link, uint32_t monitorBase, uint32_t* start,
                             uint32_t* end);

// The -p image: the first flash sector with the serial number and hardware word 1 replaced.
FirmwareImage buildHardwareInfoPatchImage(kx2link::LinkContext* link, const char* program,
                                          uint32_t oldSerial, uint32_t oldWord1, uint32_t newSerial,
                                          uint32_t newWord1);
// Replaces an old boot sector by running the patch program in monitor RAM; true when done.
bool patchBootZero(kx2link::LinkContext* link, uint32_t monitorBase);

}  // namespace kx2loader

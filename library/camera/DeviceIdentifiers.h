// Device identifiers: the 128-bit NRVGuid of a device is a hash of a text that names the device
// on its bus, so the same device gets the same identifier in every run and after every bus reset.
// Free functions without state; any thread may call them at any time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "library/foundation/Error.h"
#include "library/foundation/Types.h"

namespace Korvex2 {

// Hashes `length` bytes of `text` into *pGuid. The empty text gives the empty identifier.
Error GenerateGuid(const char* text, size_t length, NRVGuid* pGuid);

// The identifier of a camera: "<first>&<second>&<value in lower-case hex>".
Error GenerateGuidFromDeviceInfo(const char* first, const char* second, uint32_t value,
                                 NRVGuid* pGuid);

// The identifier made of four words, each in lower-case hex, joined without separator.
Error GenerateGuidFromWords(uint32_t word0, uint32_t word1, uint32_t word2, uint32_t word3,
                            NRVGuid* pGuid);

}  // namespace Korvex2

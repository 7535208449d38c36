// The values a camera embeds at the head of an image, as an image carries them: the first ten
// words one per embedded-information item in item order, the remaining 31 reserved.
#pragma once

#include <cstdint>

namespace Korvex2 {

struct ImageEmbeddedInfo {
    static constexpr int kItemCount = 10;
    static constexpr int kWordCount = 41;
    uint32_t words[kWordCount] = {};
};

}  // namespace Korvex2

// Per-channel statistics of an image (histogram, minimum, maximum, mean, range) as the image
// statistics calculator fills them; the caller enables the channels it wants.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Korvex2 {

enum class StatisticsChannel : uint32_t {
    Grey = 0,
    Red = 1,
    Green = 2,
    Blue = 3,
    Hue = 4,
    Saturation = 5,
    Lightness = 6,
};

struct ChannelStatistics {
    static constexpr uint32_t kHistogramSize = 65536;

    bool enabled = false;  // set by the caller; the calculator only reads it
    uint32_t rangeMin = 0;
    uint32_t rangeMax = 0;
    uint32_t pixelValueMin = 0;
    uint32_t pixelValueMax = 0;
    uint32_t numPixelValues = 0;
    float mean = 0.0f;
    int32_t histogram[kHistogramSize] = {};  // only the first numPixelValues entries carry counts

    // Everything but `enabled` back to zero.
    void Clear();
};

// Seven channel records, indexed by StatisticsChannel, all disabled when built.
struct ImageStatistics {
    static constexpr uint32_t kChannelCount = 7;

    ImageStatistics();

    ChannelStatistics* Channel(StatisticsChannel channel) const;
    void EnableAll(bool enabled);

    std::vector<std::shared_ptr<ChannelStatistics>> channels;
};

}  // namespace Korvex2

// The per-channel statistics records that the image statistics calculator fills.
#include "library/foundation/ImageStatistics.h"

#include <cstring>

namespace Korvex2 {

// Zeroes all 65536 histogram counts, not only the first numPixelValues, so a reused record carries
// no counts from an earlier image into the next.
void ChannelStatistics::Clear() {
    rangeMin = 0;
    rangeMax = 0;
    pixelValueMin = 0;
    pixelValueMax = 0;
    numPixelValues = 0;
    mean = 0.0f;
    std::memset(histogram, 0, sizeof(histogram));
}

ImageStatistics::ImageStatistics() {
    for (uint32_t i = 0; i < kChannelCount; ++i) {
        // One record per channel in StatisticsChannel order, so each enum value is its record's
        // index.
        channels.push_back(std::make_shared<ChannelStatistics>());
    }
}

ChannelStatistics* ImageStatistics::Channel(StatisticsChannel channel) const {
    const auto index = static_cast<size_t>(channel);
    // Null for an index past the vector's end, such as a channel value of 7.
    return index < channels.size() ? channels[index].get() : nullptr;
}

void ImageStatistics::EnableAll(bool enabled) {
    for (auto& channel : channels) {
        if (channel) channel->enabled = enabled;
    }
}

}  // namespace Korvex2

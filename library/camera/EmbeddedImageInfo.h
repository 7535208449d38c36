// Which values a camera embeds in the first quadlets of each image: one entry per bit of its
// FRAME_INFO register, entry 0 first. Camera::Get/SetEmbeddedImageInfo carry it.
#pragma once

namespace Korvex2 {

struct EmbeddedImageInfoProperty {
    bool available = false;  // the camera implements this entry (its bit sticks when written)
    bool onOff = false;      // the entry is switched on
};

struct EmbeddedImageInfo {
    static constexpr unsigned kNumEntries = 10;
    EmbeddedImageInfoProperty entries[kNumEntries];
};

}  // namespace Korvex2

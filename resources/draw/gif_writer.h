#pragma once

// Writes opaque animation frames as an animated GIF with giflib.

#include "resources/draw/canvas.h"

#include <string>
#include <vector>

namespace art {

struct GifTiming {
    int delay_hundredths = 4; // every frame shows this long
    int loop_count = 0;       // 0 = endless
};

// All frames must be opaque and of one size. They share one global palette;
// each frame is stored whole so any decoder shows it without compositing.
// `dither` is the ordered-dither strength in colour levels (0 = none).
bool write_animated_gif(const std::string& path, const std::vector<Surface>& frames, const GifTiming& timing,
                        double dither, std::string& error);

} // namespace art

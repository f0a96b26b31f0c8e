#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Animated GIFs written with giflib for the tests: chosen sizes, colours,
// delays, loop counts, partial and transparent frames. Test thread only.
namespace uitest {

struct GifFrameSpec {
    int left = 0, top = 0, width = 0, height = 0;  // 0 width/height: the whole screen
    // Palette index of each pixel of the frame, row by row; a single entry
    // fills the frame with it.
    std::vector<std::uint8_t> indexes;
    // -1: no graphic control block at all (so no delay either).
    int delay = -1;
    int transparent = -1;
    int disposal = 0;
    bool interlaced = false;
};

struct GifSpec {
    int width = 1, height = 1;
    // 0xRRGGBB; padded to `palette_size` entries.
    std::vector<std::uint32_t> palette;
    // Entries of the global colour map (a power of two from 2 to 256).
    // Pixel codes are at least 2 bits wide, so frames over a 2-entry map
    // can still use indexes 2 and 3, which have no colour.
    int palette_size = 256;
    std::optional<std::uint16_t> loop_count;  // no NETSCAPE2.0 block when empty
    std::vector<GifFrameSpec> frames;
};

std::vector<std::uint8_t> make_gif(const GifSpec& spec);

// Frames of one colour each (palette entry i is colours[i]), frame i with
// delays[i] (frames beyond the delays get no control block).
std::vector<std::uint8_t> solid_frames_gif(int width, int height, const std::vector<std::uint32_t>& colours,
                                           const std::vector<int>& delays, std::optional<std::uint16_t> loop_count);

} // namespace uitest

#pragma once

// Reduces true-colour animation frames to one shared 256-colour palette.
// One palette for all frames keeps unchanged areas identical from frame to
// frame, so the animation does not shimmer.

#include "resources/draw/canvas.h"

#include <array>
#include <cstdint>
#include <vector>

namespace art {

using Rgb = std::array<std::uint8_t, 3>;

// Up to `max_colours` colours by median cut over the opaque pixels of all
// frames, each colour the mean of the pixels it stands for.
std::vector<Rgb> median_cut_palette(const std::vector<Surface>& frames, int max_colours);

// Maps pixels to palette indices, optionally with an ordered (Bayer) dither
// of `dither` colour levels, which hides banding in soft gradients and
// stays put while the picture stays put.
class PaletteMapper {
public:
    PaletteMapper(std::vector<Rgb> palette, double dither);

    // One index per pixel, rows top to bottom.
    std::vector<std::uint8_t> map(const Surface& frame);

private:
    std::uint8_t nearest(std::uint32_t rgb);

    std::vector<Rgb> palette_;
    double dither_;
    // Nearest index per 24-bit colour, filled on demand; -1 = not yet known.
    std::vector<std::int16_t> cache_;
};

} // namespace art

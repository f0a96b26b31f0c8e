#pragma once

#include "kit/cairo_handles.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Decodes an animated GIF with giflib into ready-to-draw frames: every frame
// is composed onto the logical screen (disposal and transparency applied)
// once, at load. A composed frame that is opaque and has at most 256
// colours is kept as one byte per pixel with its own palette (a quarter of
// the memory; expanding it is a table lookup per pixel); any other frame is
// kept as a Cairo surface.
//
// Input is untrusted: sizes, frame counts and the decoding work are bounded
// (see the limits below), and anything giflib rejects, a truncated stream or
// a file without frames yields no frames at all. Any thread; the result is
// owned by the caller.
namespace ui {

// One composed frame of the whole logical screen.
struct GifFrame {
    // Either a picture (ARGB32, premultiplied) ...
    kit::SurfacePtr surface;
    // ... or palette indexes, row by row, and the palette (0xRRGGBB).
    std::vector<std::uint8_t> indexes;
    std::vector<std::uint32_t> palette;
};

struct GifFrames {
    int width = 0;
    int height = 0;
    std::vector<GifFrame> frames;
    // Delay of each frame in hundredths of a second; 0 where the file gives
    // none.
    std::vector<std::uint32_t> delays;
    // From the NETSCAPE2.0 block; 0 (endless) when the file has none.
    std::uint16_t loop_count = 0;
};

// Limits that keep hostile input from taking unbounded memory or time.
inline constexpr int kGifMaxSide = 4096;
inline constexpr std::size_t kGifMaxFrames = 1000;
inline constexpr std::size_t kGifMaxDecodedBytes = std::size_t{96} << 20;
inline constexpr std::uint64_t kGifMaxPixelsRead = std::uint64_t{64} << 20;

// True with `out` filled when the bytes hold at least one decodable frame;
// false with `out` empty otherwise.
bool decode_gif(std::span<const std::uint8_t> bytes, GifFrames& out);

// Writes frame `index` into `target`, a Cairo image surface of the frames'
// size (RGB24 or ARGB32); false when they do not fit together.
bool render_frame(const GifFrames& gif, std::size_t index, cairo_surface_t* target);

// Frame `index` as a new surface of its own (null for a bad index).
kit::SurfacePtr frame_picture(const GifFrames& gif, std::size_t index);

} // namespace ui

#pragma once

#include "kit/cairo_handles.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Decodes an animated GIF with giflib into ready-to-draw frames: every frame
// is composed onto the logical screen (disposal and transparency applied)
// once, at load, so showing a frame later is a plain copy.
//
// Input is untrusted: sizes, frame counts and the decoding work are bounded
// (see the limits below), and anything giflib rejects, a truncated stream or
// a file without frames yields no frames at all. Any thread; the result is
// owned by the caller.
namespace ui {

struct GifFrames {
    int width = 0;
    int height = 0;
    // One surface per frame, width x height. RGB24 when the frame is fully
    // opaque (Cairo then copies instead of blending), ARGB32 otherwise.
    std::vector<kit::SurfacePtr> frames;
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

} // namespace ui

#pragma once

#include "kit/geometry.h"
#include "kit/owned_or_viewed.h"
#include "kit/paint_layer.h"

#include <cairo.h>

#include <cstdint>
#include <span>
#include <vector>

// What changes from one opaque palette frame to the next: the pixels whose
// colour differs, kept as a bit per pixel and the new palette index of each
// changed pixel. A 540 x 360 background whose frames differ in a quarter of
// their pixels keeps a frame in about 75 KB instead of 190 KB, and showing
// the next frame writes only the pixels that change.
namespace kit {

struct GifDelta {
    // Bounding box of the changed pixels; empty when nothing changes.
    Rect bounds;
    // Bit i of word i / 64 is set when pixel i (row by row) changes.
    OwnedOrViewed<std::uint64_t> changed;
    // The new palette index of each changed pixel, in pixel order.
    OwnedOrViewed<std::uint8_t> indexes;
};

// The change from `from` to `to`: frames of `width` x `height` palette
// indexes, shown through `from_palette` and `to_palette` (0xRRGGBB). A pixel
// changes when its colour does, whatever its index.
GifDelta make_gif_delta(std::span<const std::uint8_t> from, std::span<const std::uint32_t> from_palette,
                        std::span<const std::uint8_t> to, std::span<const std::uint32_t> to_palette, int width,
                        int height);

// Writes the changed pixels of `delta` as 0xffRRGGBB through `palette` into
// rows [top, bottom) of `target` (all rows by default), an image surface of
// the frames' size whose rows show the frame the delta starts from. False
// when the target does not fit.
bool apply_gif_delta(const GifDelta& delta, std::span<const std::uint32_t> palette, int width, int height,
                     cairo_surface_t* target, int top = 0, int bottom = -1);

// Whether `delta`, of frames `width` x `height`, changes a pixel inside
// `rect` (frame coordinates).
bool gif_delta_touches(const GifDelta& delta, int width, int height, const Rect& rect);

// Writes the changed pixels of `delta` through `palette` into the window
// through `canvas`, which shows the frame the delta starts from: each one
// that lies inside `within` (window coordinates) and the canvas's bands,
// the frame's top-left corner at `origin`, composed with what is above it.
// False, with nothing written, when the canvas is incomplete.
bool write_gif_delta(const GifDelta& delta, std::span<const std::uint32_t> palette, int width, int height,
                     const LayerCanvas& canvas, Point origin, const Rect& within);

} // namespace kit

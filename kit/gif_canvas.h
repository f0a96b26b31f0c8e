#pragma once

#include "kit/cairo_handles.h"
#include "kit/owned_or_viewed.h"

#include <cstdint>
#include <span>
#include <vector>

// Composing GIF frames: the logical screen they are drawn onto, and the
// compact form a composed frame is kept in.
namespace kit {

// One composed frame of the whole logical screen. Opaque with at most 256
// colours, it is kept as one byte per pixel and a palette (a quarter of the
// memory; showing it is a table lookup per pixel); otherwise as a surface.
struct GifPicture {
    // Either a picture (ARGB32, premultiplied) ...
    SurfacePtr surface;
    // ... or palette indexes, row by row, and the palette (0xRRGGBB),
    // owned or viewed where they were decoded ahead of time.
    OwnedOrViewed<std::uint8_t> indexes;
    OwnedOrViewed<std::uint32_t> palette;

    bool empty() const { return !surface && indexes.empty(); }
};

// Writes rows [top, bottom) (all by default) of `picture`, of `width` x
// `height`, into `target`, a Cairo image surface of that size (RGB24 or
// ARGB32); false when they do not fit.
bool draw_picture(const GifPicture& picture, int width, int height, cairo_surface_t* target, int top = 0,
                  int bottom = -1);

// The logical screen in premultiplied ARGB, transparent at first. GIF
// pixels are either opaque or fully transparent, so premultiplied and
// plain values are the same.
class GifCanvas {
public:
    GifCanvas(int width, int height);

    void clear(int left, int top, int width, int height);
    // Draws a row of palette indexes starting at (left, y); `colours` holds
    // 0xffRRGGBB per palette entry. The transparent index and indexes past
    // the end of the palette leave what is below; so does anything outside
    // the screen.
    void put_row(int y, int left, std::span<const std::uint8_t> indexes, std::span<const std::uint32_t> colours,
                 int transparent);
    // Makes the canvas show `picture` (of the canvas's size).
    void load(const GifPicture& picture);
    // The current picture in its compact form; false when no memory could
    // be had for a surface.
    bool snapshot(GifPicture& out) const;

    const std::vector<std::uint32_t>& pixels() const { return pixels_; }
    void restore(const std::vector<std::uint32_t>& saved) { pixels_ = saved; }

private:
    bool index_into(GifPicture& out) const;
    std::uint32_t* row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
    const std::uint32_t* row(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * width_; }

    int width_, height_;
    std::vector<std::uint32_t> pixels_;
};

} // namespace kit

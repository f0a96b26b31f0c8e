/*
 * Converts between stored pictures and 32-bit pixels in both directions. draw_picture expands or
 * copies a picture into a Cairo surface. GifCanvas keeps a working screen in pixels_, which clear
 * and put_row change in place, clipped to its edges, and load overwrites from a picture of the
 * same size. snapshot stores that screen again, as palette indexes if index_into succeeds,
 * otherwise as an ARGB32 surface.
 */
#include "kit/gif_canvas.h"

#include <algorithm>
#include <cstring>

namespace kit {

bool draw_picture(const GifPicture& picture, int width, int height, cairo_surface_t* target, int top, int bottom)
{
    if (!target || cairo_surface_status(target) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_width(target) != width || cairo_image_surface_get_height(target) != height)
        return false;
    std::size_t pixels = static_cast<std::size_t>(width) * height;
    // Indexes carry no dimensions, so their count is all that can be compared with the size asked
    // for.
    if (!picture.surface && picture.indexes.size() != pixels)
        return false;
    // The default of -1 means down to the last row. With height 100, top 120 and bottom -1 both
    // become 100: no row is written and the result is still true.
    if (bottom < 0 || bottom > height)
        bottom = height;
    top = std::clamp(top, 0, bottom);
    // Cairo needs pending drawing flushed before its pixels are written directly, and mark_dirty
    // afterwards so that it rereads them.
    cairo_surface_flush(target);
    unsigned char* data = cairo_image_surface_get_data(target);
    int stride = cairo_image_surface_get_stride(target);
    if (picture.surface) {
        const unsigned char* from = cairo_image_surface_get_data(picture.surface.get());
        int from_stride = cairo_image_surface_get_stride(picture.surface.get());
        for (int y = top; y < bottom; ++y)
            std::memcpy(data + static_cast<std::size_t>(y) * stride, from + static_cast<std::size_t>(y) * from_stride,
                        static_cast<std::size_t>(width) * 4);
    } else {
        // With 256 entries, each possible index byte has a slot; those past the palette give 0,
        // fully transparent.
        std::uint32_t table[256] = {};
        for (std::size_t i = 0; i < picture.palette.size() && i < 256; ++i)
            table[i] = 0xff000000u | picture.palette[i];
        const std::uint8_t* in = picture.indexes.data() + static_cast<std::size_t>(top) * width;
        for (int y = top; y < bottom; ++y) {
            auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
            for (int x = 0; x < width; ++x)
                out[x] = table[*in++];
        }
    }
    cairo_surface_mark_dirty(target);
    return true;
}

GifCanvas::GifCanvas(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height, 0)
{
}

void GifCanvas::clear(int left, int top, int width, int height)
{
    int x0 = std::max(left, 0), y0 = std::max(top, 0);
    int x1 = std::min(left + width, width_), y1 = std::min(top + height, height_);
    // A rectangle wholly left of the screen gives x1 below x0: left -10 and width 5 give -5 and 0,
    // and the max turns that into an empty fill.
    for (int y = y0; y < y1; ++y)
        std::fill(row(y) + x0, row(y) + std::max(x0, x1), 0u);
}

void GifCanvas::put_row(int y, int left, std::span<const std::uint8_t> indexes, std::span<const std::uint32_t> colours,
                        int transparent)
{
    if (y < 0 || y >= height_)
        return;
    std::uint32_t* out = row(y);
    int count = static_cast<int>(indexes.size());
    // With left -3 the first three indexes are skipped and the fourth lands in column 0.
    for (int i = std::max(0, -left); i < count && left + i < width_; ++i) {
        std::uint8_t index = indexes[static_cast<std::size_t>(i)];
        if (index == transparent || index >= colours.size())
            continue;
        out[left + i] = colours[index];
    }
}

void GifCanvas::load(const GifPicture& picture)
{
    if (picture.surface) {
        const unsigned char* from = cairo_image_surface_get_data(picture.surface.get());
        int stride = cairo_image_surface_get_stride(picture.surface.get());
        for (int y = 0; y < height_; ++y)
            std::memcpy(row(y), from + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(width_) * 4);
        return;
    }
    std::uint32_t table[256] = {};
    for (std::size_t i = 0; i < picture.palette.size() && i < 256; ++i)
        table[i] = 0xff000000u | picture.palette[i];
    for (std::size_t i = 0; i < pixels_.size() && i < picture.indexes.size(); ++i)
        pixels_[i] = table[picture.indexes[i]];
}

bool GifCanvas::snapshot(GifPicture& out) const
{
    if (index_into(out))
        return true;
    // Drops the indexed form out may still hold, so that out ends up empty if no surface can be
    // made.
    out.indexes = {};
    out.palette = {};
    out.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_));
    if (cairo_surface_status(out.surface.get()) != CAIRO_STATUS_SUCCESS) {
        out.surface.reset();
        return false;
    }
    cairo_surface_flush(out.surface.get());
    unsigned char* data = cairo_image_surface_get_data(out.surface.get());
    int stride = cairo_image_surface_get_stride(out.surface.get());
    for (int y = 0; y < height_; ++y)
        std::memcpy(data + static_cast<std::size_t>(y) * stride, row(y), static_cast<std::size_t>(width_) * 4);
    cairo_surface_mark_dirty(out.surface.get());
    return true;
}

// The indexed form, when every pixel is opaque and there are no more than
// 256 colours.
bool GifCanvas::index_into(GifPicture& out) const
{
    // Colours seen so far, in a small open-addressed table.
    constexpr std::size_t kSlots = 1024;
    std::uint32_t keys[kSlots];
    std::uint8_t values[kSlots];
    bool used[kSlots] = {};
    std::vector<std::uint32_t> palette;
    // Built in locals and moved into out only at the end, so a failed attempt leaves out as it
    // was.
    std::vector<std::uint8_t> indexes(pixels_.size());
    for (std::size_t i = 0; i < pixels_.size(); ++i) {
        std::uint32_t p = pixels_[i];
        if ((p >> 24) != 0xff)
            return false;
        // The product wraps to 32 bits and the shift keeps its top 10, giving a slot from 0 to
        // 1023, so the shift must change with kSlots. Opaque black, 0xff000000, starts at slot
        // 316.
        std::size_t slot = ((p * 2654435761u) >> 22) & (kSlots - 1);
        // At most 256 of the 1024 slots are taken, so probing always ends at a match or a free
        // slot.
        while (used[slot] && keys[slot] != p)
            slot = (slot + 1) & (kSlots - 1);
        if (!used[slot]) {
            if (palette.size() == 256)
                return false;
            used[slot] = true;
            keys[slot] = p;
            values[slot] = static_cast<std::uint8_t>(palette.size());
            palette.push_back(p & 0xffffff);
        }
        indexes[i] = values[slot];
    }
    out.surface.reset();
    out.palette = std::move(palette);
    out.indexes = std::move(indexes);
    return true;
}

} // namespace kit

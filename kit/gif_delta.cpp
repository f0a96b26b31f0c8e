#include "kit/gif_delta.h"

#include <algorithm>
#include <bit>

namespace kit {
namespace {

// 0xffRRGGBB per index; indexes past the palette are 0, as in the
// expanded picture.
void fill_table(std::span<const std::uint32_t> palette, std::uint32_t (&table)[256])
{
    std::fill(std::begin(table), std::end(table), 0u);
    for (std::size_t i = 0; i < palette.size() && i < 256; ++i)
        table[i] = 0xff000000u | palette[i];
}

} // namespace

GifDelta make_gif_delta(std::span<const std::uint8_t> from, std::span<const std::uint32_t> from_palette,
                        std::span<const std::uint8_t> to, std::span<const std::uint32_t> to_palette, int width,
                        int height)
{
    GifDelta delta;
    std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (width <= 0 || height <= 0 || from.size() != pixels || to.size() != pixels)
        return delta;
    std::uint32_t from_colours[256], to_colours[256];
    fill_table(from_palette, from_colours);
    fill_table(to_palette, to_colours);
    delta.changed.assign((pixels + 63) / 64, 0);
    int left = width, top = height, right = 0, bottom = 0;
    for (int y = 0; y < height; ++y) {
        std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        bool row_changed = false;
        for (int x = 0; x < width; ++x) {
            std::size_t i = row + static_cast<std::size_t>(x);
            if (from_colours[from[i]] == to_colours[to[i]])
                continue;
            delta.changed[i / 64] |= std::uint64_t{1} << (i % 64);
            delta.indexes.push_back(to[i]);
            left = std::min(left, x);
            right = std::max(right, x + 1);
            row_changed = true;
        }
        if (row_changed) {
            top = std::min(top, y);
            bottom = y + 1;
        }
    }
    if (delta.indexes.empty()) {
        delta.changed = {};
        return delta;
    }
    delta.bounds = Rect{left, top, right, bottom};
    delta.indexes.shrink_to_fit();
    return delta;
}

bool apply_gif_delta(const GifDelta& delta, std::span<const std::uint32_t> palette, int width, int height,
                     cairo_surface_t* target)
{
    if (!target || cairo_surface_status(target) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_width(target) != width || cairo_image_surface_get_height(target) != height)
        return false;
    if (delta.indexes.empty())
        return true;
    std::uint32_t table[256];
    fill_table(palette, table);
    cairo_surface_flush(target);
    unsigned char* data = cairo_image_surface_get_data(target);
    auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(target));
    auto row_length = static_cast<std::size_t>(width);
    const std::uint8_t* next = delta.indexes.data();
    const std::uint8_t* end = next + delta.indexes.size();
    // Rows of 32-bit pixels lie back to back (Cairo pads rows to 4 bytes),
    // so pixel i is simply the i-th; the general case divides.
    bool packed = stride == row_length * 4;
    auto* pixels = reinterpret_cast<std::uint32_t*>(data);
    for (std::size_t word = 0; word < delta.changed.size(); ++word) {
        for (std::uint64_t bits = delta.changed[word]; bits != 0 && next != end; bits &= bits - 1) {
            std::size_t i = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
            std::uint32_t* pixel =
                packed ? pixels + i
                       : reinterpret_cast<std::uint32_t*>(data + (i / row_length) * stride) + i % row_length;
            *pixel = table[*next++];
        }
    }
    cairo_surface_mark_dirty(target);
    return true;
}

} // namespace kit

#include "kit/gif_delta.h"

#include <algorithm>
#include <bit>

// Writing a frame's change into the expanded picture and the window at once.
namespace kit {
namespace {

// How far ahead of the pixel being written the next cache lines are asked for.
constexpr std::size_t kPrefetchPixels = 256;

// The part of one frame row the window takes, in frame columns [begin, end).
struct RowWindow {
    std::uint32_t* pixels = nullptr;
    const std::uint32_t* above = nullptr;
    const std::uint64_t* covered = nullptr;
    int begin = 0, end = 0;
};

RowWindow row_window(const LayerCanvas& canvas, Point origin, const Rect& within, int frame_y)
{
    RowWindow row;
    int y = frame_y + origin.y;
    if (y < within.top || y >= within.bottom)
        return row;
    for (const Rect& band : canvas.bands) {
        if (y < band.top || y >= band.bottom)
            continue;
        int left = std::max(band.left, within.left), right = std::min(band.right, within.right);
        if (left >= right)
            break;
        auto line = static_cast<std::size_t>(y);
        row.pixels = canvas.pixels + line * canvas.stride;
        row.above = canvas.above + line * canvas.above_stride;
        row.covered = canvas.covered + line * canvas.covered_words;
        row.begin = left - origin.x;
        row.end = right - origin.x;
        break;
    }
    return row;
}

} // namespace

bool write_gif_delta(const GifDelta& delta, std::span<const std::uint32_t> palette, int width, int height,
                     cairo_surface_t* target, const LayerCanvas& canvas, Point origin, const Rect& within)
{
    if (!target || cairo_surface_status(target) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_width(target) != width || cairo_image_surface_get_height(target) != height ||
        !canvas.pixels || !canvas.above || !canvas.covered)
        return false;
    if (delta.indexes.empty())
        return true;
    // Opaque, as Cairo shows the expanded picture (indexes past the palette
    // are black there).
    std::uint32_t table[256];
    std::fill(std::begin(table), std::end(table), 0xff000000u);
    for (std::size_t i = 0; i < palette.size() && i < 256; ++i)
        table[i] = 0xff000000u | palette[i];
    cairo_surface_flush(target);
    unsigned char* data = cairo_image_surface_get_data(target);
    auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(target));
    auto row_length = static_cast<std::size_t>(width);
    const std::uint8_t* next = delta.indexes.data();
    const std::uint8_t* end = next + delta.indexes.size();

    // Bits run row after row; a row's pointers are worked out when the
    // first changed pixel of it comes.
    int y = -1;
    std::size_t row_start = 0, row_end = 0;
    std::uint32_t* picture_row = nullptr;
    RowWindow window;
    for (std::size_t word = 0; word < delta.changed.size() && next != end; ++word) {
        // The writes move forward through both pictures, touching nearly
        // every cache line: ask for the lines a few words ahead now, so the
        // loop does not wait on each one.
        if (picture_row) {
            auto ahead = static_cast<int>(std::min(word * 64 + kPrefetchPixels - row_start, row_length - 1));
            __builtin_prefetch(picture_row + ahead, 1);
            if (window.pixels && ahead >= window.begin && ahead < window.end)
                __builtin_prefetch(window.pixels + origin.x + ahead, 1);
        }
        for (std::uint64_t bits = delta.changed[word]; bits != 0 && next != end; bits &= bits - 1) {
            std::size_t i = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
            if (i >= row_end) {
                y = static_cast<int>(i / row_length);
                if (y >= height)
                    break;
                row_start = static_cast<std::size_t>(y) * row_length;
                row_end = row_start + row_length;
                picture_row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
                window = row_window(canvas, origin, within, y);
            }
            auto x = static_cast<int>(i - row_start);
            std::uint32_t colour = table[*next++];
            picture_row[x] = colour;
            if (x < window.begin || x >= window.end)
                continue;
            int wx = x + origin.x;
            bool under = (window.covered[wx / 64] >> (wx % 64)) & 1;
            window.pixels[wx] = under ? compose_over(window.above[wx], colour) : colour;
        }
    }
    cairo_surface_mark_dirty(target);
    return true;
}

} // namespace kit

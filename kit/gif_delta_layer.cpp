#include "kit/gif_delta.h"

#include <algorithm>
#include <bit>

// Writing a frame's change straight into the window, and telling where it
// changes pixels.
namespace kit {
namespace {

// The part of one frame row the window takes, in frame columns [begin, end).
struct RowWindow {
    std::uint32_t* pixels = nullptr;
    const std::uint32_t* above = nullptr;
    const std::uint64_t* covered = nullptr;
    int begin = 0, end = 0;
};

// Bits [at, at + 64) of a row's cover, as far as the row goes (`length`);
// `at` may lie up to 63 pixels before the row.
std::uint64_t covered_run(const std::uint64_t* row, std::ptrdiff_t at, std::ptrdiff_t length)
{
    if (at < 0)
        return row[0] << -at;
    auto word = static_cast<std::size_t>(at / 64);
    int shift = static_cast<int>(at % 64);
    std::uint64_t bits = row[word] >> shift;
    if (shift != 0 && static_cast<std::ptrdiff_t>(word + 1) * 64 < length)
        bits |= row[word + 1] << (64 - shift);
    return bits;
}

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

bool gif_delta_touches(const GifDelta& delta, int width, int height, const Rect& rect)
{
    Rect inside = intersect(rect, Rect{0, 0, width, height});
    if (inside.empty() || intersect(inside, delta.bounds).empty())
        return false;
    for (int y = inside.top; y < inside.bottom; ++y)
        for (int x = inside.left; x < inside.right; ++x) {
            std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            if (i / 64 < delta.changed.size() && (delta.changed[i / 64] >> (i % 64)) & 1)
                return true;
        }
    return false;
}

bool write_gif_delta(const GifDelta& delta, std::span<const std::uint32_t> palette, int width, int height,
                     const LayerCanvas& canvas, Point origin, const Rect& within)
{
    if (width <= 0 || height <= 0 || !canvas.pixels || !canvas.above || !canvas.covered)
        return false;
    if (delta.indexes.empty())
        return true;
    // Opaque, as Cairo shows the expanded picture of the frame (indexes past
    // the palette are black there).
    std::uint32_t table[256];
    std::fill(std::begin(table), std::end(table), 0xff000000u);
    for (std::size_t i = 0; i < palette.size() && i < 256; ++i)
        table[i] = 0xff000000u | palette[i];
    auto row_length = static_cast<std::size_t>(width);
    const std::uint8_t* next = delta.indexes.data();
    const std::uint8_t* end = next + delta.indexes.size();
    const std::uint64_t* words = delta.changed.data();
    std::size_t word_count = delta.changed.size();

    // Row by row: most rows are the window's whole width with nothing above
    // them, and take the short loop.
    for (int y = 0; y < height && next != end; ++y) {
        std::size_t first = static_cast<std::size_t>(y) * row_length, last = first + row_length;
        if (first / 64 >= word_count)
            break;
        RowWindow window = row_window(canvas, origin, within, y);
        bool whole_row = window.pixels && window.begin <= 0 && window.end >= width;
        // A row has at most `width` changes: with that many indexes left,
        // none of them needs its own check.
        bool unchecked = whole_row && static_cast<std::size_t>(end - next) >= row_length;
        std::uint32_t* out = window.pixels ? window.pixels + origin.x : nullptr;
        const std::uint32_t* above = window.above ? window.above + origin.x : nullptr;
        for (std::size_t word = first / 64; word * 64 < last && word < word_count; ++word) {
            std::uint64_t bits = words[word];
            if (word * 64 < first)
                bits &= ~std::uint64_t{0} << (first - word * 64);
            if (last - word * 64 < 64)
                bits &= (std::uint64_t{1} << (last - word * 64)) - 1;
            if (bits == 0)
                continue;
            auto base = static_cast<std::ptrdiff_t>(word * 64) - static_cast<std::ptrdiff_t>(first);
            if (unchecked) {
                // Every changed pixel gets its colour, then those that lie
                // under something are composed with it where they stand:
                // the picture above is read only there.
                std::uint64_t under = bits & covered_run(window.covered, base + origin.x, width + origin.x);
                for (; bits != 0; bits &= bits - 1)
                    out[base + std::countr_zero(bits)] = table[*next++];
                for (; under != 0; under &= under - 1) {
                    int k = std::countr_zero(under);
                    out[base + k] = compose_over(above[base + k], out[base + k]);
                }
                continue;
            }
            for (; bits != 0 && next != end; bits &= bits - 1) {
                auto x = static_cast<int>(base + std::countr_zero(bits));
                std::uint32_t colour = table[*next++];
                if (x < window.begin || x >= window.end)
                    continue;
                int wx = x + origin.x;
                bool under = (window.covered[wx / 64] >> (wx % 64)) & 1;
                window.pixels[wx] = under ? compose_over(window.above[wx], colour) : colour;
            }
        }
    }
    return true;
}

} // namespace kit

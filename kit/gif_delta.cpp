#include "kit/gif_delta.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The two palettes are the same and give no colour twice, so two pixels
// differ in colour exactly when their indexes differ.
bool indexes_name_colours(std::span<const std::uint32_t> from, std::span<const std::uint32_t> to)
{
    if (from.size() != to.size() || !std::equal(from.begin(), from.end(), to.begin()))
        return false;
    std::vector<std::uint32_t> sorted(from.begin(), from.end());
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

// Bit k set where a[k] != b[k], for the first `count` (at most 64) bytes.
std::uint64_t differing(const std::uint8_t* a, const std::uint8_t* b, std::size_t count)
{
    std::uint64_t bits = 0;
    std::size_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= count; k += 16) {
        __m128i same = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k)));
        bits |= std::uint64_t{static_cast<std::uint16_t>(~_mm_movemask_epi8(same))} << k;
    }
#endif
    for (; k < count; ++k)
        bits |= std::uint64_t{a[k] != b[k]} << k;
    return bits;
}

} // namespace

namespace {

// The columns of row `y` that `changed` marks, as [left, right); empty when
// none.
std::pair<int, int> changed_columns(const std::vector<std::uint64_t>& changed, std::size_t row_start, int width)
{
    int left = -1, right = -1;
    for (int x = 0; x < width;) {
        std::size_t i = row_start + static_cast<std::size_t>(x);
        std::uint64_t bits = changed[i / 64] >> (i % 64);
        int span = std::min(64 - static_cast<int>(i % 64), width - x);
        if (span < 64)
            bits &= (std::uint64_t{1} << span) - 1;
        if (bits != 0) {
            if (left < 0)
                left = x + std::countr_zero(bits);
            right = x + 64 - std::countl_zero(bits);
        }
        x += span;
    }
    return {left, right};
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
    delta.indexes.resize(pixels);
    std::uint8_t* out = delta.indexes.data();
    if (indexes_name_colours(from_palette, to_palette)) {
        // Same colours under the same indexes: comparing the indexes is
        // enough, 16 at a time; then only the changed ones are visited.
        for (std::size_t word = 0; word < delta.changed.size(); ++word) {
            std::size_t base = word * 64, count = std::min<std::size_t>(64, pixels - base);
            std::uint64_t bits = differing(from.data() + base, to.data() + base, count);
            delta.changed[word] = bits;
            for (; bits != 0; bits &= bits - 1)
                *out++ = to[base + static_cast<std::size_t>(std::countr_zero(bits))];
        }
    } else {
        // Without a branch per pixel: changes are scattered, so one would
        // mispredict often. Every index is written; only a changed one is
        // kept.
        for (std::size_t word = 0; word < delta.changed.size(); ++word) {
            std::size_t base = word * 64, count = std::min<std::size_t>(64, pixels - base);
            std::uint64_t bits = 0;
            for (std::size_t k = 0; k < count; ++k) {
                std::size_t i = base + k;
                std::uint64_t differs = from_colours[from[i]] != to_colours[to[i]];
                bits |= differs << k;
                *out = to[i];
                out += differs;
            }
            delta.changed[word] = bits;
        }
    }
    delta.indexes.resize(static_cast<std::size_t>(out - delta.indexes.data()));
    if (delta.indexes.empty()) {
        delta.changed = {};
        delta.indexes = {};
        return delta;
    }
    delta.indexes.shrink_to_fit();
    int left = width, top = height, right = 0, bottom = 0;
    for (int y = 0; y < height; ++y) {
        auto [row_left, row_right] = changed_columns(delta.changed, static_cast<std::size_t>(y) * width, width);
        if (row_left < 0)
            continue;
        left = std::min(left, row_left);
        right = std::max(right, row_right);
        top = std::min(top, y);
        bottom = y + 1;
    }
    delta.bounds = Rect{left, top, right, bottom};
    return delta;
}

bool apply_gif_delta(const GifDelta& delta, std::span<const std::uint32_t> palette, int width, int height,
                     cairo_surface_t* target)
{
    if (!target || cairo_surface_status(target) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_width(target) != width || cairo_image_surface_get_height(target) != height)
        return false;
    return apply_gif_delta_at(delta, palette, width, height, target, Point{}, Rect{0, 0, width, height});
}

namespace {

// Set bits of `bits` in [from, to).
std::size_t count_bits(const std::vector<std::uint64_t>& bits, std::size_t from, std::size_t to)
{
    std::size_t count = 0;
    while (from < to) {
        std::size_t word = from / 64, bit = from % 64, span = std::min<std::size_t>(64 - bit, to - from);
        std::uint64_t mask = span == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << span) - 1) << bit;
        count += static_cast<std::size_t>(std::popcount(bits[word] & mask));
        from += span;
    }
    return count;
}

} // namespace

void apply_gif_delta_indexes(const GifDelta& delta, std::span<std::uint8_t> indexes)
{
    if (delta.changed.size() != (indexes.size() + 63) / 64)
        return;
    const std::uint8_t* next = delta.indexes.data();
    const std::uint8_t* end = next + delta.indexes.size();
    for (std::size_t word = 0; word < delta.changed.size(); ++word)
        for (std::uint64_t bits = delta.changed[word]; bits != 0 && next != end; bits &= bits - 1)
            indexes[word * 64 + static_cast<std::size_t>(std::countr_zero(bits))] = *next++;
}

bool apply_gif_delta_at(const GifDelta& delta, std::span<const std::uint32_t> palette, int width, int height,
                        cairo_surface_t* target, Point at, const Rect& clip, std::span<std::uint8_t> indexes)
{
    if (!target || cairo_surface_status(target) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE)
        return false;
    cairo_format_t format = cairo_image_surface_get_format(target);
    if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32)
        return false;
    if (delta.indexes.empty())
        return true;
    auto row_length = static_cast<std::size_t>(width);
    std::size_t pixels = row_length * static_cast<std::size_t>(std::max(height, 0));
    if (delta.changed.size() != (pixels + 63) / 64 || (!indexes.empty() && indexes.size() != pixels))
        return false;
    Rect in_target = intersect(intersect(clip, Rect{0, 0, cairo_image_surface_get_width(target),
                                                    cairo_image_surface_get_height(target)}),
                               Rect{at.x, at.y, at.x + width, at.y + height});
    // The same part in the frame's coordinates, cut to what changes.
    Rect part = intersect(Rect{in_target.left - at.x, in_target.top - at.y, in_target.right - at.x,
                               in_target.bottom - at.y},
                          delta.bounds);
    if (part.empty())
        return true;
    std::uint32_t table[256];
    fill_table(palette, table);
    cairo_surface_flush(target);
    unsigned char* data = cairo_image_surface_get_data(target);
    auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(target));
    // The changed pixels' indexes lie in pixel order: those before a row's
    // part are counted, not read.
    const std::uint8_t* next = delta.indexes.data();
    const std::uint8_t* end = next + delta.indexes.size();
    std::size_t counted_to = 0;
    bool keep_indexes = !indexes.empty();
    for (int y = part.top; y < part.bottom; ++y) {
        std::size_t row_start = static_cast<std::size_t>(y) * row_length;
        std::size_t from = row_start + static_cast<std::size_t>(part.left);
        std::size_t to = row_start + static_cast<std::size_t>(part.right);
        std::size_t skipped = count_bits(delta.changed, counted_to, from);
        if (skipped > static_cast<std::size_t>(end - next))
            break;
        next += skipped;
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y + at.y) * stride);
        auto shift = static_cast<std::ptrdiff_t>(at.x) - static_cast<std::ptrdiff_t>(row_start);
        for (std::size_t i = from; i < to;) {
            std::size_t word = i / 64, bit = i % 64, span = std::min<std::size_t>(64 - bit, to - i);
            std::uint64_t mask = span == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << span) - 1) << bit;
            for (std::uint64_t bits = delta.changed[word] & mask; bits != 0 && next != end; bits &= bits - 1) {
                auto i_bit = static_cast<std::ptrdiff_t>(word * 64) + std::countr_zero(bits);
                if (keep_indexes)
                    indexes[static_cast<std::size_t>(i_bit)] = *next;
                row[i_bit + shift] = table[*next++];
            }
            i += span;
        }
        counted_to = to;
    }
    cairo_surface_mark_dirty(target);
    return true;
}

} // namespace kit

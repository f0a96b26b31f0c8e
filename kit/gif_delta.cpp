#include "kit/gif_delta.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kit {
namespace {

// Set bits in `words`. The processor's own count where it has one: the
// build targets processors that may lack it, and the portable count is
// several times slower.
__attribute__((target("popcnt"))) std::size_t count_bits_by_instruction(std::span<const std::uint64_t> words)
{
    std::size_t count = 0;
    for (std::uint64_t word : words)
        count += static_cast<std::size_t>(__builtin_popcountll(word));
    return count;
}

std::size_t count_bits(std::span<const std::uint64_t> words)
{
    static const bool by_instruction = __builtin_cpu_supports("popcnt");
    if (by_instruction)
        return count_bits_by_instruction(words);
    std::size_t count = 0;
    for (std::uint64_t word : words)
        count += static_cast<std::size_t>(std::popcount(word));
    return count;
}

// 0xffRRGGBB per index; indexes past the palette are 0, as in the
// expanded picture.
void fill_table(std::span<const std::uint32_t> palette, std::uint32_t (&table)[256])
{
    // Zero keeps an index without an entry distinct from real black, which is 0xff000000; two such
    // indexes compare as equal.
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
std::pair<int, int> changed_columns(std::span<const std::uint64_t> changed, std::size_t row_start, int width)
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
    std::vector<std::uint64_t> changed((pixels + 63) / 64, 0);
    std::vector<std::uint8_t> indexes(pixels);
    std::uint8_t* out = indexes.data();
    if (indexes_name_colours(from_palette, to_palette)) {
        // Same colours under the same indexes: comparing the indexes is
        // enough, 16 at a time; then only the changed ones are visited.
        for (std::size_t word = 0; word < changed.size(); ++word) {
            std::size_t base = word * 64, count = std::min<std::size_t>(64, pixels - base);
            std::uint64_t bits = differing(from.data() + base, to.data() + base, count);
            changed[word] = bits;
            for (; bits != 0; bits &= bits - 1)
                *out++ = to[base + static_cast<std::size_t>(std::countr_zero(bits))];
        }
    } else {
        // Without a branch per pixel: changes are scattered, so one would
        // mispredict often. Every index is written; only a changed one is
        // kept.
        for (std::size_t word = 0; word < changed.size(); ++word) {
            std::size_t base = word * 64, count = std::min<std::size_t>(64, pixels - base);
            std::uint64_t bits = 0;
            for (std::size_t k = 0; k < count; ++k) {
                std::size_t i = base + k;
                std::uint64_t differs = from_colours[from[i]] != to_colours[to[i]];
                bits |= differs << k;
                *out = to[i];
                out += differs;
            }
            changed[word] = bits;
        }
    }
    indexes.resize(static_cast<std::size_t>(out - indexes.data()));
    if (indexes.empty())
        return delta;
    indexes.shrink_to_fit();
    int left = width, top = height, right = 0, bottom = 0;
    for (int y = 0; y < height; ++y) {
        auto [row_left, row_right] = changed_columns(changed, static_cast<std::size_t>(y) * width, width);
        if (row_left < 0)
            continue;
        left = std::min(left, row_left);
        right = std::max(right, row_right);
        top = std::min(top, y);
        bottom = y + 1;
    }
    delta.bounds = Rect{left, top, right, bottom};
    delta.changed = std::move(changed);
    delta.indexes = std::move(indexes);
    return delta;
}

bool apply_gif_delta(const GifDelta& delta, std::span<const std::uint32_t> palette, int width, int height,
                     cairo_surface_t* target, int top, int bottom)
{
    if (!target || cairo_surface_status(target) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_width(target) != width || cairo_image_surface_get_height(target) != height)
        return false;
    if (bottom < 0 || bottom > height)
        bottom = height;
    top = std::clamp(top, 0, bottom);
    if (delta.indexes.empty() || top == bottom)
        return true;
    std::uint32_t table[256];
    fill_table(palette, table);
    cairo_surface_flush(target);
    unsigned char* data = cairo_image_surface_get_data(target);
    auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(target));
    auto row_length = static_cast<std::size_t>(width);
    // The changes of the rows asked for start after those of the rows
    // above them: one count of bits finds them.
    std::size_t first = static_cast<std::size_t>(top) * row_length, last = static_cast<std::size_t>(bottom) * row_length;
    std::size_t skipped = count_bits(std::span(delta.changed).first(std::min(first / 64, delta.changed.size())));
    if (first % 64 != 0 && first / 64 < delta.changed.size())
        skipped += static_cast<std::size_t>(
            std::popcount(delta.changed[first / 64] & ((std::uint64_t{1} << (first % 64)) - 1)));
    if (skipped >= delta.indexes.size())
        return true;
    const std::uint8_t* next = delta.indexes.data() + skipped;
    const std::uint8_t* end = delta.indexes.data() + delta.indexes.size();
    // Rows of 32-bit pixels lie back to back (Cairo pads rows to 4 bytes),
    // so pixel i is simply the i-th; the general case divides.
    bool packed = stride == row_length * 4;
    auto* pixels = reinterpret_cast<std::uint32_t*>(data);
    for (std::size_t word = first / 64; word < delta.changed.size() && word * 64 < last; ++word) {
        std::uint64_t bits = delta.changed[word];
        if (word == first / 64 && first % 64 != 0)
            bits &= ~((std::uint64_t{1} << (first % 64)) - 1);
        for (; bits != 0 && next != end; bits &= bits - 1) {
            std::size_t i = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
            if (i >= last)
                break;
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

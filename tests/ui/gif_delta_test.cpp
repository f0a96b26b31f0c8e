/*
 * Builds pairs of indexed frames from a table of cases, asks make_gif_delta for the change between
 * them, and checks it against a plain pixel-by-pixel comparison of colours. The mask, the new
 * indexes and the bounds are checked first. Then the first frame is painted on a cairo surface,
 * apply_gif_delta writes the change over it, and the result must equal the second frame.
 */
#include "kit/gif_delta.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct DeltaCase {
    const char* what;
    int width, height;
    std::vector<std::uint32_t> from_palette, to_palette;
    // Pixels (by number) given index 1 in `to`; everything else is index 0
    // in both frames, and `from` has index 2 at from_twos.
    std::vector<std::size_t> to_ones, from_twos;
};

std::vector<DeltaCase> delta_cases()
{
    const std::vector<std::uint32_t> distinct = {0x102030, 0x405060, 0x708090};
    // With these, pixels 3 and 4 of the 20 x 10 case go from index 2 to 1 but keep their colour,
    // so only 77 and 150 count as changed.
    const std::vector<std::uint32_t> twins = {0x102030, 0x405060, 0x405060};  // 1 and 2 look the same
    const std::vector<std::uint32_t> recoloured = {0x102030, 0x405060, 0xa0b0c0};
    return {
        {"one palette, every colour once", 40, 30, distinct, distinct, {0, 17, 63, 64, 65, 1199}, {}},
        {"a frame not a multiple of 16 or 64 pixels", 13, 7, distinct, distinct, {5, 15, 16, 63, 64, 90}, {}},
        {"a new index with the same colour", 20, 10, twins, twins, {3, 4, 150}, {3, 4, 77}},
        {"the same index in another colour", 20, 10, distinct, recoloured, {8, 9}, {8, 100}},
        {"nothing changes", 9, 9, distinct, distinct, {}, {}},
    };
}

// No range check: the index must be below the palette's size, which holds as the cases use indexes
// 0 to 2 over three colours.
std::uint32_t colour(const std::vector<std::uint32_t>& palette, std::uint8_t index)
{
    return palette[index];
}

// The change names exactly the pixels whose colour differs, with their new
// indexes, and written over the first frame it gives the second.
TEST(GifDelta, NamesThePixelsWhoseColourChangesAndRebuildsTheNextFrame)
{
    for (const DeltaCase& c : delta_cases()) {
        SCOPED_TRACE(c.what);
        std::size_t pixels = static_cast<std::size_t>(c.width * c.height);
        std::vector<std::uint8_t> from(pixels, 0), to(pixels, 0);
        for (std::size_t i : c.to_ones)
            to[i] = 1;
        for (std::size_t i : c.from_twos)
            from[i] = 2;
        kit::GifDelta delta = kit::make_gif_delta(from, c.from_palette, to, c.to_palette, c.width, c.height);

        std::vector<std::size_t> expected;
        // Starts inside out so that the first changed pixel sets all four sides; right and bottom
        // are exclusive. With no change it stays inverted, hence the empty Rect expected below.
        kit::Rect bounds{c.width, c.height, 0, 0};
        for (std::size_t i = 0; i < pixels; ++i)
            if (colour(c.from_palette, from[i]) != colour(c.to_palette, to[i])) {
                expected.push_back(i);
                int x = static_cast<int>(i) % c.width, y = static_cast<int>(i) / c.width;
                bounds = kit::Rect{std::min(bounds.left, x), std::min(bounds.top, y), std::max(bounds.right, x + 1),
                                   std::max(bounds.bottom, y + 1)};
            }
        std::vector<std::size_t> named;
        // Pixel n is bit n % 64 of word n / 64, so pixel 65 is bit 1 of word 1. Bits past the last
        // pixel are read too: for 13 x 7, a set bit from 91 on would fail the comparison.
        for (std::size_t word = 0; word < delta.changed.size(); ++word)
            for (int bit = 0; bit < 64; ++bit)
                if (delta.changed[word] >> bit & 1)
                    named.push_back(word * 64 + static_cast<std::size_t>(bit));
        EXPECT_EQ(named, expected);
        ASSERT_EQ(delta.indexes.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k)
            EXPECT_EQ(delta.indexes[k], to[expected[k]]) << "pixel " << expected[k];
        EXPECT_EQ(delta.bounds, expected.empty() ? kit::Rect{} : bounds);

        cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, c.width, c.height);
        auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(picture));
        // The stride is in bytes and may exceed the width, so rows are stepped in 32-bit words.
        int row = cairo_image_surface_get_stride(picture) / 4;
        for (std::size_t i = 0; i < pixels; ++i)
            data[(static_cast<int>(i) / c.width) * row + static_cast<int>(i) % c.width] =
                0xff000000u | colour(c.from_palette, from[i]);
        // Cairo must be told of pixels written directly, and flushed before they are read back.
        cairo_surface_mark_dirty(picture);
        ASSERT_TRUE(kit::apply_gif_delta(delta, c.to_palette, c.width, c.height, picture));
        cairo_surface_flush(picture);
        int wrong = 0;
        for (std::size_t i = 0; i < pixels; ++i)
            wrong += data[(static_cast<int>(i) / c.width) * row + static_cast<int>(i) % c.width] !=
                     (0xff000000u | colour(c.to_palette, to[i]));
        EXPECT_EQ(wrong, 0);
        cairo_surface_destroy(picture);
    }
}

} // namespace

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
        kit::Rect bounds{c.width, c.height, 0, 0};
        for (std::size_t i = 0; i < pixels; ++i)
            if (colour(c.from_palette, from[i]) != colour(c.to_palette, to[i])) {
                expected.push_back(i);
                int x = static_cast<int>(i) % c.width, y = static_cast<int>(i) / c.width;
                bounds = kit::Rect{std::min(bounds.left, x), std::min(bounds.top, y), std::max(bounds.right, x + 1),
                                   std::max(bounds.bottom, y + 1)};
            }
        std::vector<std::size_t> named;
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
        int row = cairo_image_surface_get_stride(picture) / 4;
        for (std::size_t i = 0; i < pixels; ++i)
            data[(static_cast<int>(i) / c.width) * row + static_cast<int>(i) % c.width] =
                0xff000000u | colour(c.from_palette, from[i]);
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

struct PlacedCase {
    const char* what;
    cairo_format_t format;
    int target_width, target_height;
    kit::Point at;
    kit::Rect clip;
};

// A 70 x 9 frame (rows longer than a 64-bit word, so rows start inside
// words) whose every third pixel changes, placed into a bigger picture.
TEST(GifDelta, WrittenIntoALargerPictureChangesOnlyTheChangedPixelsInsideTheClip)
{
    const int width = 70, height = 9;
    const std::vector<std::uint32_t> palette = {0x102030, 0x405060, 0x708090};
    std::vector<std::uint8_t> from(width * height, 0), to(width * height, 0);
    for (std::size_t i = 0; i < to.size(); i += 3)
        to[i] = static_cast<std::uint8_t>(1 + i % 2);
    kit::GifDelta delta = kit::make_gif_delta(from, palette, to, palette, width, height);
    const std::vector<PlacedCase> cases = {
        {"inside, unclipped", CAIRO_FORMAT_RGB24, 100, 20, {10, 5}, {0, 0, 100, 20}},
        {"clipped to a band", CAIRO_FORMAT_ARGB32, 100, 20, {10, 5}, {23, 7, 61, 9}},
        {"overhanging the top left", CAIRO_FORMAT_RGB24, 50, 6, {-13, -4}, {0, 0, 50, 6}},
        {"overhanging the bottom right, clip past the picture", CAIRO_FORMAT_ARGB32, 40, 8, {5, 3}, {-5, -5, 90, 90}},
        {"clip beside the frame", CAIRO_FORMAT_RGB24, 100, 20, {10, 5}, {85, 0, 100, 20}},
    };
    constexpr std::uint32_t kBelow = 0xff0a0b0cu;
    for (const PlacedCase& c : cases) {
        SCOPED_TRACE(c.what);
        cairo_surface_t* picture = cairo_image_surface_create(c.format, c.target_width, c.target_height);
        auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(picture));
        int row = cairo_image_surface_get_stride(picture) / 4;
        for (int y = 0; y < c.target_height; ++y)
            for (int x = 0; x < c.target_width; ++x)
                data[y * row + x] = kBelow;
        cairo_surface_mark_dirty(picture);
        ASSERT_TRUE(kit::apply_gif_delta_at(delta, palette, width, height, picture, c.at, c.clip));
        cairo_surface_flush(picture);
        int wrong = 0;
        for (int y = 0; y < c.target_height; ++y)
            for (int x = 0; x < c.target_width; ++x) {
                int fx = x - c.at.x, fy = y - c.at.y;
                bool in_frame = fx >= 0 && fy >= 0 && fx < width && fy < height;
                bool in_clip = x >= c.clip.left && y >= c.clip.top && x < c.clip.right && y < c.clip.bottom;
                std::uint32_t expected = kBelow;
                if (in_frame && in_clip && to[fy * width + fx] != from[fy * width + fx])
                    expected = 0xff000000u | palette[to[fy * width + fx]];
                wrong += data[y * row + x] != expected;
            }
        EXPECT_EQ(wrong, 0);
        cairo_surface_destroy(picture);
    }
}

TEST(GifDelta, IsRefusedByAPictureOfAnotherFormatOrSizeAndWritesNoPixelItHasNoIndexFor)
{
    const std::vector<std::uint32_t> palette = {0x102030, 0x405060};
    std::vector<std::uint8_t> from(64 * 2, 0), to(64 * 2, 0);
    to[3] = to[100] = 1;
    kit::GifDelta delta = kit::make_gif_delta(from, palette, to, palette, 64, 2);

    cairo_surface_t* alpha_only = cairo_image_surface_create(CAIRO_FORMAT_A8, 64, 2);
    EXPECT_FALSE(kit::apply_gif_delta_at(delta, palette, 64, 2, alpha_only, {}, {0, 0, 64, 2}));
    cairo_surface_destroy(alpha_only);

    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 2);
    EXPECT_FALSE(kit::apply_gif_delta_at(delta, palette, 64, 3, picture, {}, {0, 0, 64, 3}));
    kit::GifDelta short_of_indexes = delta;
    short_of_indexes.indexes.pop_back();
    EXPECT_TRUE(kit::apply_gif_delta_at(short_of_indexes, palette, 64, 2, picture, {}, {0, 0, 64, 2}));
    cairo_surface_flush(picture);
    auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(picture));
    int row = cairo_image_surface_get_stride(picture) / 4;
    EXPECT_EQ(data[3], 0xff000000u | palette[1]);
    EXPECT_EQ(data[row + 36], 0u);  // pixel 100: no index left for it

    std::vector<std::uint8_t> indexes = from;
    kit::apply_gif_delta_indexes(short_of_indexes, indexes);
    EXPECT_EQ(indexes[3], 1);
    EXPECT_EQ(indexes[100], 0);
    cairo_surface_destroy(picture);
}

} // namespace

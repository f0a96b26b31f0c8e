#include "gif_fixture.h"

#include "kit/gif_decoder.h"
#include "kit/gif_file.h"
#include "kit/image_decode.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff;

// A GIF's structure together with its bytes, from which frames decode.
struct Gif : kit::GifFile {
    std::vector<std::uint8_t> bytes;
};

// 0xAARRGGBB of a pixel of a surface.
std::uint32_t pixel(cairo_surface_t* s, int x, int y)
{
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    std::uint32_t p = *reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(s) + x * 4);
    return cairo_image_surface_get_format(s) == CAIRO_FORMAT_RGB24 ? (p | 0xff000000u) : p;
}

// 0xAARRGGBB of a pixel of a decoded frame.
std::uint32_t pixel(const Gif& gif, std::size_t frame, int x, int y)
{
    kit::GifDecoder decoder(gif.bytes, gif);
    cairo_surface_t* picture = decoder.picture(frame);
    return picture ? pixel(picture, x, y) : 0xdeadbeefu;
}

Gif decode(const std::vector<std::uint8_t>& bytes)
{
    Gif gif;
    EXPECT_TRUE(kit::read_gif(bytes, gif));
    gif.bytes = bytes;
    return gif;
}

TEST(GifDecoder, SizeDelaysAndLoopCount)
{
    Gif endless = decode(uitest::solid_frames_gif(5, 3, {kRed, kGreen, kBlue}, {4, 0}, std::nullopt));
    EXPECT_EQ(endless.width, 5);
    EXPECT_EQ(endless.height, 3);
    ASSERT_EQ(endless.frames.size(), 3u);
    // A frame without a control block has no delay.
    EXPECT_EQ(endless.delays, (std::vector<std::uint32_t>{4, 0, 0}));
    EXPECT_EQ(endless.loop_count, 0);
    EXPECT_EQ(pixel(endless, 2, 4, 2), 0xff0000ffu);

    Gif twice = decode(uitest::solid_frames_gif(2, 2, {kRed, kGreen}, {7, 9}, 2));
    EXPECT_EQ(twice.loop_count, 2);
    EXPECT_EQ(twice.delays, (std::vector<std::uint32_t>{7, 9}));
}

// A 4 x 4 red first frame and a 2 x 2 second frame at (1, 1) whose top-left
// pixel is transparent: what the third frame (one blue pixel at (0, 0))
// finds depends on the second frame's disposal.
std::vector<std::uint8_t> layered(int second_disposal)
{
    uitest::GifSpec spec;
    spec.width = spec.height = 4;
    spec.palette = {kRed, kGreen, kBlue, 0x000000};
    spec.frames.push_back({0, 0, 0, 0, {0}, 4});
    spec.frames.push_back({1, 1, 2, 2, {3, 1, 1, 1}, 4, 3, second_disposal});
    spec.frames.push_back({0, 0, 1, 1, {2}, 4});
    return uitest::make_gif(spec);
}

TEST(GifDecoder, FramesAreComposedWithTransparencyAndDisposal)
{
    struct Case {
        const char* what;
        int disposal;
        std::uint32_t at_2_2_in_third;  // where the second frame drew green
    } cases[] = {
        {"kept", 1, 0xff00ff00u},
        {"cleared to background", 2, 0x00000000u},
        {"restored to the frame before", 3, 0xffff0000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gif gif = decode(layered(c.disposal));
        ASSERT_EQ(gif.frames.size(), 3u);
        // Transparent pixels of the second frame show the first.
        EXPECT_EQ(pixel(gif, 1, 1, 1), 0xffff0000u);
        EXPECT_EQ(pixel(gif, 1, 2, 2), 0xff00ff00u);
        EXPECT_EQ(pixel(gif, 1, 0, 0), 0xffff0000u);
        EXPECT_EQ(pixel(gif, 2, 0, 0), 0xff0000ffu);
        EXPECT_EQ(pixel(gif, 2, 2, 2), c.at_2_2_in_third);
    }
}

TEST(GifDecoder, InterlacedRowsLandInTheirPlaces)
{
    uitest::GifSpec spec;
    spec.width = 1;
    spec.height = 11;
    spec.palette = {kRed, kGreen, kBlue};
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < 11; ++y)
        rows.push_back(static_cast<std::uint8_t>(y % 3));
    uitest::GifFrameSpec frame{0, 0, 0, 0, rows, 4};
    frame.interlaced = true;
    spec.frames.push_back(frame);
    Gif gif = decode(uitest::make_gif(spec));
    const std::uint32_t colours[] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu};
    for (int y = 0; y < 11; ++y)
        EXPECT_EQ(pixel(gif, 0, 0, y), colours[y % 3]) << "row " << y;
}

TEST(GifDecoder, FramesOutsideTheScreenAreClipped)
{
    uitest::GifSpec spec;
    spec.width = spec.height = 2;
    spec.palette = {kRed, kGreen};
    spec.frames.push_back({0, 0, 0, 0, {0}, 4});
    spec.frames.push_back({1, 1, 3, 3, {1}, 4});
    std::vector<std::uint8_t> bytes = uitest::make_gif(spec);
    Gif gif;
    ASSERT_TRUE(kit::read_gif(bytes, gif));
    gif.bytes = bytes;
    EXPECT_EQ(pixel(gif, 1, 1, 1), 0xff00ff00u);
    EXPECT_EQ(pixel(gif, 1, 0, 0), 0xffff0000u);
}

// Over a 2-entry colour map, indexes 2 and 3 have no colour: they are
// transparent wherever a GIF is decoded, showing what is below them.
TEST(GifDecoder, APaletteIndexWithoutAColourIsTransparentInStillsAndAnimations)
{
    uitest::GifSpec spec;
    spec.width = 2;
    spec.height = 1;
    spec.palette = {kRed, kGreen};
    spec.palette_size = 2;
    spec.frames.push_back({0, 0, 0, 0, {0, 3}, 4});
    spec.frames.push_back({0, 0, 0, 0, {2, 1}, 4});
    Gif gif = decode(uitest::make_gif(spec));
    kit::SurfacePtr still = kit::decode_gif_first_frame(gif.bytes);
    ASSERT_NE(still, nullptr);

    struct Case {
        const char* what;
        std::uint32_t got, expected;
    } cases[] = {
        {"still, coloured pixel", pixel(still.get(), 0, 0), 0xffff0000u},
        {"still, pixel without colour", pixel(still.get(), 1, 0), 0x00000000u},
        {"first frame, pixel without colour", pixel(gif, 0, 1, 0), 0x00000000u},
        {"second frame, pixel without colour over red", pixel(gif, 1, 0, 0), 0xffff0000u},
        {"second frame, coloured pixel", pixel(gif, 1, 1, 0), 0xff00ff00u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(GifDecoder, FramesAreDecodedWhenFirstAskedForAndKept)
{
    Gif gif = decode(uitest::solid_frames_gif(3, 2, {kRed, kGreen, kBlue}, {4, 4, 4}, std::nullopt));
    kit::GifDecoder decoder(gif.bytes, gif);
    EXPECT_EQ(decoder.decoded_frames(), 0u);
    EXPECT_EQ(pixel(decoder.picture(1), 2, 1), 0xff00ff00u);
    EXPECT_EQ(decoder.decoded_frames(), 2u);
    EXPECT_EQ(pixel(decoder.picture(0), 2, 1), 0xffff0000u);
    EXPECT_EQ(pixel(decoder.picture(1), 0, 0), 0xff00ff00u);
    EXPECT_EQ(decoder.decoded_frames(), 2u);
    EXPECT_EQ(pixel(decoder.picture(2), 1, 1), 0xff0000ffu);
    // Every frame decoded: the kept pictures still answer.
    EXPECT_EQ(pixel(decoder.picture(0), 1, 1), 0xffff0000u);
    EXPECT_EQ(decoder.decoded_frames(), 3u);
    EXPECT_EQ(decoder.picture(3), nullptr);
}

// Frame 1 claims four rows of the 4 x 4 screen but its compressed pixels
// end after two; frame 2 puts one blue pixel in the corner.
TEST(GifDecoder, AFrameWhosePixelsBreakOffShowsTheRowsBeforeTheBreakAndLaterFramesStillDecode)
{
    uitest::GifSpec spec;
    spec.width = spec.height = 4;
    spec.palette = {kRed, kGreen, kBlue};
    spec.frames.push_back({0, 0, 0, 0, {0}, 4});
    spec.frames.push_back({0, 0, 4, 2, {1}, 4});
    spec.frames.push_back({3, 3, 1, 1, {2}, 4});
    std::vector<std::uint8_t> bytes = uitest::make_gif(spec);
    Gif written = decode(bytes);
    ASSERT_EQ(written.frames.size(), 3u);
    // The descriptor's height: after the separator, left, top and width.
    std::size_t height_at = written.frames[1].offset + 7;
    ASSERT_EQ(bytes[height_at], 2);
    bytes[height_at] = 4;
    Gif gif = decode(bytes);

    kit::GifDecoder decoder(gif.bytes, gif);
    EXPECT_EQ(pixel(decoder.picture(1), 1, 1), 0xff00ff00u);
    EXPECT_EQ(pixel(decoder.picture(1), 1, 2), 0xffff0000u);
    EXPECT_FALSE(decoder.is_whole(1));
    EXPECT_EQ(pixel(decoder.picture(2), 3, 3), 0xff0000ffu);
    EXPECT_EQ(pixel(decoder.picture(2), 0, 0), 0xff00ff00u);
    EXPECT_EQ(pixel(decoder.picture(2), 0, 3), 0xffff0000u);
    EXPECT_TRUE(decoder.is_whole(2));
}

// Noise fills the compressor's table (codes grow to 12 bits, then the table
// starts over); long runs of one index make the strings that refer to
// themselves. Every pixel must come back as written.
TEST(GifDecoder, NoiseAndLongRunsDecodeToEveryIndexWritten)
{
    constexpr int kSide = 160;
    uitest::GifSpec spec;
    spec.width = spec.height = kSide;
    for (std::uint32_t i = 0; i < 256; ++i)
        spec.palette.push_back(i << 16 | (255 - i) << 8 | (i * 7 & 0xff));
    std::vector<std::uint8_t> indexes;
    std::uint32_t state = 12345;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            state = state * 1103515245u + 12345u;
            indexes.push_back(y < kSide / 2 ? static_cast<std::uint8_t>(state >> 24) : static_cast<std::uint8_t>(y / 40));
        }
    spec.frames.push_back({0, 0, 0, 0, indexes, 4});
    Gif gif = decode(uitest::make_gif(spec));
    kit::GifDecoder decoder(gif.bytes, gif);
    cairo_surface_t* picture = decoder.picture(0);
    ASSERT_NE(picture, nullptr);
    ASSERT_TRUE(decoder.is_whole(0));
    int wrong = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            wrong += pixel(picture, x, y) != (0xff000000u | spec.palette[indexes[static_cast<std::size_t>(y * kSide + x)]]);
    EXPECT_EQ(wrong, 0);
}

} // namespace

namespace {

// Opaque frames that change a little (kept as changes), not at all, or
// wholly (kept whole), and one with a transparent pixel composed over the
// frame before on the screen: asked for in any order, each shows its own
// pixels, and the changes between neighbours name the pixels that differ.
TEST(GifDecoder, FramesKeptAsChangesShowTheirOwnPixelsInAnyOrder)
{
    const std::vector<std::uint32_t> palette = {kRed, kGreen, kBlue, 0xffffff};
    std::vector<std::vector<std::uint8_t>> frames = {
        std::vector<std::uint8_t>(64, 0),
        std::vector<std::uint8_t>(64, 0),  // the same again
        std::vector<std::uint8_t>(64, 0),  // one pixel blue
        std::vector<std::uint8_t>(64, 1),  // all green
        std::vector<std::uint8_t>(64, 1),  // green with a transparent pixel
        std::vector<std::uint8_t>(64, 2),  // all blue
    };
    frames[2][27] = 2;
    frames[4][9] = 3;
    uitest::GifSpec spec;
    spec.width = 8;
    spec.height = 8;
    spec.palette = palette;
    for (std::size_t i = 0; i < frames.size(); ++i)
        spec.frames.push_back({0, 0, 0, 0, frames[i], 4, i == 4 ? 3 : -1, i == 4 ? 2 : 1});
    Gif gif = decode(uitest::make_gif(spec));
    // The transparent pixel shows the frame before.
    auto expected = [&](std::size_t frame, int x, int y) -> std::uint32_t {
        std::uint8_t index = frames[frame][static_cast<std::size_t>(y * 8 + x)];
        if (frame == 4 && index == 3)
            return 0xff000000u | palette[frames[3][static_cast<std::size_t>(y * 8 + x)]];
        return 0xff000000u | palette[index];
    };
    kit::GifDecoder decoder(gif.bytes, gif);
    for (std::size_t frame : {5u, 2u, 0u, 3u, 1u, 5u, 0u, 2u, 4u, 1u}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        cairo_surface_t* picture = decoder.picture(frame);
        ASSERT_NE(picture, nullptr);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(pixel(picture, x, y), expected(frame, x, y)) << x << "," << y;
    }
    EXPECT_EQ(decoder.change_between(0, 1), kit::Rect{});
    EXPECT_EQ(decoder.change_between(1, 2), (kit::Rect{3, 3, 4, 4}));
    EXPECT_EQ(decoder.change_between(2, 3), (kit::Rect{0, 0, 8, 8}));
    EXPECT_EQ(decoder.change_between(5, 0), (kit::Rect{0, 0, 8, 8}));
    EXPECT_EQ(decoder.change_between(3, 3), kit::Rect{});
    EXPECT_EQ(decoder.change_between(3, 4), kit::Rect{});
    EXPECT_TRUE(decoder.is_opaque(4));
}

} // namespace

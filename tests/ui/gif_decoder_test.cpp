#include "gif_fixture.h"

#include "ui/gif_decoder.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff;

// 0xAARRGGBB of a pixel of a decoded frame.
std::uint32_t pixel(const ui::GifFrames& gif, std::size_t frame, int x, int y)
{
    kit::SurfacePtr picture = ui::frame_picture(gif, frame);
    cairo_surface_t* s = picture.get();
    const unsigned char* data = cairo_image_surface_get_data(s);
    std::uint32_t p = *reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(s) + x * 4);
    return cairo_image_surface_get_format(s) == CAIRO_FORMAT_RGB24 ? (p | 0xff000000u) : p;
}

ui::GifFrames decode(const std::vector<std::uint8_t>& bytes)
{
    ui::GifFrames gif;
    EXPECT_TRUE(ui::decode_gif(bytes, gif));
    return gif;
}

TEST(GifDecoder, SizeDelaysAndLoopCount)
{
    ui::GifFrames endless = decode(uitest::solid_frames_gif(5, 3, {kRed, kGreen, kBlue}, {4, 0}, std::nullopt));
    EXPECT_EQ(endless.width, 5);
    EXPECT_EQ(endless.height, 3);
    ASSERT_EQ(endless.frames.size(), 3u);
    // A frame without a control block has no delay.
    EXPECT_EQ(endless.delays, (std::vector<std::uint32_t>{4, 0, 0}));
    EXPECT_EQ(endless.loop_count, 0);
    EXPECT_EQ(pixel(endless, 2, 4, 2), 0xff0000ffu);

    ui::GifFrames twice = decode(uitest::solid_frames_gif(2, 2, {kRed, kGreen}, {7, 9}, 2));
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
        ui::GifFrames gif = decode(layered(c.disposal));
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
    ui::GifFrames gif = decode(uitest::make_gif(spec));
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
    ui::GifFrames gif;
    ASSERT_TRUE(ui::decode_gif(bytes, gif));
    EXPECT_EQ(pixel(gif, 1, 1, 1), 0xff00ff00u);
    EXPECT_EQ(pixel(gif, 1, 0, 0), 0xffff0000u);
}

} // namespace

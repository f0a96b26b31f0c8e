#include "main_wnd_fixture.h"

#include "kit/gif_decoder.h"
#include "kit/gif_file.h"
#include "kit/image_decode.h"
#include "kit/resource_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using uitest::TestMainWnd;

int brightness(std::uint32_t argb)
{
    return static_cast<int>(((argb >> 16) & 0xff) + ((argb >> 8) & 0xff) + (argb & 0xff)) / 3;
}

bool close_to(std::uint32_t a, std::uint32_t b, int tolerance = 3)
{
    for (int shift : {0, 8, 16, 24})
        if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > tolerance)
            return false;
    return true;
}

std::uint32_t surface_pixel(cairo_surface_t* s, int x, int y)
{
    const unsigned char* data = cairo_image_surface_get_data(s);
    std::uint32_t p = *reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(s) + x * 4);
    return cairo_image_surface_get_format(s) == CAIRO_FORMAT_RGB24 ? (p | 0xff000000u) : p;
}

// The running window: the background animating, a progress text and the
// bar at 42 %. The picture is kept beside the test for people to look at.
TEST(MainWindowPicture, ShowsTheBackgroundTheStatusAndTheProgressWhereTheLayoutPutsThem)
{
    uitest::ManualQueue q;
    TestMainWnd wnd;
    ASSERT_TRUE(wnd.Create({}, L"Qorvane软件下载工具", kit::UI_WNDSTYLE_DIALOG, 0));
    wnd.gif()->Play();
    wnd.SetStatusText(L"正在下载文件:42%");
    wnd.progress()->SetValue(42);
    for (int tick = 0; tick < 12; ++tick)
        q.advance(40);
    std::string path = std::filesystem::current_path() / "main_window.png";
    ASSERT_TRUE(wnd.pm().SaveFrameToPng(path)) << path;
    kit::CPaintManagerUI& pm = wnd.pm();

    // The background is one of the frames of resource 245, unscaled.
    std::span<const std::uint8_t> sky_bytes = kit::ResourceStore::instance().find(245, L"GIF");
    kit::GifFile sky;
    ASSERT_TRUE(kit::read_gif(sky_bytes, sky));
    kit::GifDecoder sky_frames(sky_bytes, sky);
    const kit::Point samples[] = {{5, 100}, {300, 60}, {500, 200}, {100, 340}};
    bool matched = false;
    for (std::size_t f = 0; f < sky.frames.size() && !matched; ++f) {
        matched = true;
        for (kit::Point p : samples)
            matched = matched && close_to(pm.GetPixel(p.x, p.y), surface_pixel(sky_frames.picture(f), p.x, p.y));
    }
    EXPECT_TRUE(matched) << "the background is no frame of the animation";

    // The status text: dark letters at the left of its label, none far right.
    auto dark_pixels = [&](int x0, int x1) {
        int dark = 0;
        for (int y = 254; y < 304; ++y)
            for (int x = x0; x < x1; ++x)
                dark += brightness(pm.GetPixel(x, y)) < 110;
        return dark;
    };
    EXPECT_GT(dark_pixels(20, 200), 100);
    EXPECT_EQ(dark_pixels(300, 530), 0);

    // The bar: the fore image up to 42 % of its 500 pixels, the track after.
    kit::SurfacePtr fore = kit::decode_png(kit::ResourceStore::instance().find(246, L"PNG"));
    ASSERT_TRUE(fore);
    for (int x : {30, 120, 225})
        EXPECT_TRUE(close_to(pm.GetPixel(x, 312), surface_pixel(fore.get(), x - 20, 8) | 0xff000000u, 6)) << "x " << x;
    EXPECT_FALSE(close_to(pm.GetPixel(260, 312), surface_pixel(fore.get(), 240, 8) | 0xff000000u, 6));
}

} // namespace

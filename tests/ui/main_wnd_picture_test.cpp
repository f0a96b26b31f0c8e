#include "main_wnd_fixture.h"

#include "kit/gif_decoder.h"
#include "kit/gif_file.h"
#include "kit/image_decode.h"
#include "kit/resource_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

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

// The frames of the background animation, resource 245.
class Sky {
public:
    Sky() : bytes_(kit::ResourceStore::instance().find(245, L"GIF"))
    {
        if (kit::read_gif(bytes_, gif_))
            frames_.emplace(bytes_, gif_);
    }
    bool ok() const { return frames_.has_value(); }
    // The frame the window shows unscaled: the one that matches it over
    // the open sky between the title row and the status text (motes move
    // from frame to frame there), inside the window's outline; null when
    // none does.
    cairo_surface_t* frame_shown(kit::CPaintManagerUI& pm)
    {
        for (std::size_t f = 0; f < gif_.frames.size(); ++f) {
            cairo_surface_t* frame = frames_->picture(f);
            bool matched = true;
            for (int y = 40; y < 240 && matched; y += 2)
                for (int x = 2; x < 538 && matched; x += 2)
                    matched = close_to(pm.GetPixel(x, y), surface_pixel(frame, x, y));
            if (matched)
                return frame;
        }
        return nullptr;
    }

private:
    std::span<const std::uint8_t> bytes_;
    kit::GifFile gif_;
    std::optional<kit::GifDecoder> frames_;
};

// Pixels of `rect` that differ from the picture `glyph` (premultiplied,
// the rectangle's size; null: nothing) laid over the background `sky`.
int pixels_unlike(kit::CPaintManagerUI& pm, const kit::Rect& rect, cairo_surface_t* glyph, cairo_surface_t* sky)
{
    int unlike = 0;
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x) {
            std::uint32_t below = surface_pixel(sky, x, y);
            std::uint32_t over = glyph ? surface_pixel(glyph, x - rect.left, y - rect.top) : 0;
            int alpha = static_cast<int>(over >> 24);
            std::uint32_t expected = 0xff000000u;
            for (int shift : {0, 8, 16})
                expected |= static_cast<std::uint32_t>(((over >> shift) & 0xff) +
                                                       ((below >> shift) & 0xff) * (255 - alpha) / 255)
                            << shift;
            unlike += !close_to(pm.GetPixel(x, y), expected, 4);
        }
    return unlike;
}

// The running window: the background animating, a progress text and the
// bar at 42 %; idle, so the title row shows its retry and settings glyphs.
// The picture is kept beside the test for people to look at.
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
    Sky sky;
    ASSERT_TRUE(sky.ok());
    cairo_surface_t* frame = sky.frame_shown(pm);
    EXPECT_TRUE(frame) << "the background is no frame of the animation";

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

    // The title row, right to left: close, minimise, settings, retry, each
    // glyph whole over the background at its place; the sky between them.
    if (!frame)
        return;
    struct Glyph {
        const char* what;
        int resource;
        kit::Rect at;
    } glyphs[] = {
        {"close", 247, {506, 8, 530, 32}},
        {"minimise", 248, {472, 8, 496, 32}},
        {"settings", 251, {438, 8, 462, 32}},
        {"retry", 250, {404, 8, 428, 32}},
    };
    for (const Glyph& g : glyphs) {
        SCOPED_TRACE(g.what);
        kit::SurfacePtr picture = kit::decode_png(kit::ResourceStore::instance().find(g.resource, L"PNG"));
        ASSERT_TRUE(picture);
        EXPECT_EQ(pixels_unlike(pm, g.at, picture.get(), frame), 0);
    }
    for (kit::Rect gap : {kit::Rect{300, 4, 404, 40}, kit::Rect{428, 4, 438, 40}, kit::Rect{462, 4, 472, 40}})
        EXPECT_EQ(pixels_unlike(pm, gap, nullptr, frame), 0) << gap.left;
}

// Busy, the title row shows only the minimise and close glyphs: where the
// retry and settings glyphs were, the background shows through.
TEST(MainWindowPicture, WhileBusyTheTitleRowShowsNoRetryOrSettingsGlyph)
{
    uitest::ManualQueue q;
    TestMainWnd wnd;
    ASSERT_TRUE(wnd.Create({}, L"Qorvane软件下载工具", kit::UI_WNDSTYLE_DIALOG, 0));
    wnd.SetBusy();
    q.advance(40);
    kit::CPaintManagerUI& pm = wnd.pm();
    ASSERT_TRUE(pm.SaveFrameToPng(std::filesystem::current_path() / "main_window_busy.png"));
    Sky sky;
    ASSERT_TRUE(sky.ok());
    cairo_surface_t* frame = sky.frame_shown(pm);
    ASSERT_TRUE(frame);
    EXPECT_EQ(pixels_unlike(pm, {300, 4, 472, 40}, nullptr, frame), 0);
    kit::SurfacePtr minimise = kit::decode_png(kit::ResourceStore::instance().find(248, L"PNG"));
    ASSERT_TRUE(minimise);
    EXPECT_EQ(pixels_unlike(pm, {472, 8, 496, 32}, minimise.get(), frame), 0);
}

} // namespace

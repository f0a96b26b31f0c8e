// Tooltips as the pixels of a headless window show them: the whole text,
// wrapped where it is longer than the window, always inside the window.
#include "layout_window.h"

#include "kit/cairo_handles.h"
#include "kit/painter.h"
#include "platform/queue/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using kittest::LayoutWindow;

constexpr std::uint32_t kBack = 0xff203040;
constexpr std::uint32_t kTipBack = 0xffffffe1;

const std::wstring kShortTip = L"重试";
// Longer than three widths of the window, with its own end to lose.
const std::wstring kLongTip =
    L"下载失败：无法连接到更新服务器，请检查网络连接或代理设置后重试。"
    L"Connection to the update server timed out after 60 seconds (proxy 127.0.0.1:1080). 错误代码 12029 结束";

const char* kLayout = R"(<Window size="300,200">
  <Font id="0" name="微软雅黑" size="13" default="true"/>
  <VerticalLayout bkcolor="#ff203040">
    <Control name="area" tooltip="placeholder"/>
  </VerticalLayout>
</Window>)";

// The darkness of text, summed over a rectangle of pixels given by `pixel`.
template <class PixelOf>
double ink(const kit::Rect& r, PixelOf pixel)
{
    double sum = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            sum += 255 - ((pixel(x, y) >> 8) & 0xff);
    return sum;
}

// The darkness of `text` drawn in one line on the tooltip's colour.
double reference_ink(const std::wstring& text, const kit::FontSpec& font)
{
    kit::SurfacePtr scratch(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    kit::CairoPtr measure(cairo_create(scratch.get()));
    kit::Size size = kit::measure_text(measure.get(), text, font);
    kit::Rect all{0, 0, size.cx + 20, size.cy + 10};
    kit::SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, all.right, all.bottom));
    {
        kit::CairoPtr cr(cairo_create(surface.get()));
        kit::Painter painter(cr.get());
        painter.fill_rect(all, kTipBack);
        painter.draw_text(kit::Rect{10, 5, all.right - 10, all.bottom - 5}, text, font, 0xff000000,
                          kit::TextSingleLine);
    }
    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    return ink(all, [&](int x, int y) { return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4); });
}

class ToolTips : public ::testing::Test {
protected:
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    platform::MessageQueue queue{clock};
    LayoutWindow wnd{kLayout};
    static constexpr int kWidth = 300, kHeight = 200;

    void SetUp() override
    {
        ASSERT_TRUE(wnd.Create({}, L"提示", kit::UI_WNDSTYLE_DIALOG, 0));
        queue.dispatch_pending();
    }
    void hover(const std::wstring& tip, kit::Point at)
    {
        wnd.find(L"area")->SetToolTip(tip);
        kittest::move(wnd.GetHWND(), at.x, at.y);
        clock->advance(std::chrono::milliseconds(kit::CPaintManagerUI::kToolTipDelayMs + 10));
        queue.dispatch_pending();
        ASSERT_EQ(wnd.pm().GetShownToolTip(), tip);
    }
    std::uint32_t px(int x, int y) { return wnd.pm().GetPixel(x, y); }
    // The area of tooltip-coloured pixels (empty when there are none).
    kit::Rect tip_area()
    {
        kit::Rect area;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (px(x, y) == kTipBack)
                    area = kit::unite(area, kit::Rect{x, y, x + 1, y + 1});
        return area;
    }
};

TEST_F(ToolTips, ShowTheWholeTextFramedInsideTheWindowWhereverThePointerRests)
{
    struct Case {
        const std::wstring* text;
        kit::Point pointer;
        const char* where;
    } cases[] = {
        {&kShortTip, {20, 20}, "short, top left"},
        {&kShortTip, {295, 20}, "short, at the right edge"},
        {&kShortTip, {295, 195}, "short, bottom right corner"},
        {&kLongTip, {20, 20}, "long, top left"},
        {&kLongTip, {250, 30}, "long, near the right edge"},
        {&kLongTip, {150, 190}, "long, at the bottom"},
    };
    const kit::FontSpec& font = wnd.pm().GetFont(-1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        hover(*c.text, c.pointer);
        kit::Rect inside = tip_area();
        ASSERT_FALSE(inside.empty());
        // A frame line on each of the four sides, all within the window.
        ASSERT_GT(inside.left, 0);
        ASSERT_GT(inside.top, 0);
        ASSERT_LT(inside.right, kWidth);
        ASSERT_LT(inside.bottom, kHeight);
        for (kit::Point frame : {kit::Point{inside.left - 1, inside.top + 2}, kit::Point{inside.right, inside.top + 2},
                                 kit::Point{inside.left + 2, inside.top - 1}, kit::Point{inside.left + 2, inside.bottom}})
            EXPECT_NE(px(frame.x, frame.y), kBack) << frame.x << "," << frame.y;
        // As much text as the whole of it in one line; a lost end shows less.
        double shown = ink(inside, [&](int x, int y) { return px(x, y); });
        double whole = reference_ink(*c.text, font);
        EXPECT_NEAR(shown / whole, 1.0, 0.1);
        // The tooltip does not sit under the pointer.
        EXPECT_FALSE(inside.contains(c.pointer));
        kittest::move(wnd.GetHWND(), 1, 1);
        ASSERT_TRUE(wnd.pm().GetShownToolTip().empty());
    }
}

TEST_F(ToolTips, TextTallerThanTheWindowKeepsItsEndAndStaysInside)
{
    // Ends in solid blocks, which nothing before them has.
    std::wstring text;
    for (int i = 0; i < 12; ++i)
        text += kLongTip;
    text += L"████████";
    hover(text, {150, 100});
    kit::Rect inside = tip_area();
    ASSERT_FALSE(inside.empty());
    EXPECT_GT(inside.top, 0);
    EXPECT_LT(inside.bottom, kHeight);
    EXPECT_GT(inside.left, 0);
    EXPECT_LT(inside.right, kWidth);
    // The blocks show as a dark bar in the tooltip.
    int longest_dark_run = 0;
    for (int y = inside.top; y < inside.bottom; ++y) {
        int run = 0;
        for (int x = inside.left; x < inside.right; ++x) {
            run = (px(x, y) & 0xff) < 0x40 ? run + 1 : 0;
            longest_dark_run = std::max(longest_dark_run, run);
        }
    }
    EXPECT_GT(longest_dark_run, 40);
}

} // namespace

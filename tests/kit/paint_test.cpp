/*
 * Renders layouts in a headless window and compares single pixels, counts of coloured pixels and
 * repaint records with what the layout asks for. The suite puts small generated images into the
 * shared resource store once, and each fixture test then opens its own window that refers to them
 * by number. Pixels are read through the paint manager, while presented frames are counted by the
 * backend and need the queue to run first.
 */
#include "layout_window.h"
#include "test_images.h"

#include "kit/progress.h"
#include "kit/resource_store.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using kittest::LayoutWindow;

// Colours are alpha, red, green, blue from the top byte down. This one must equal the bkcolor in
// the layout below.
constexpr std::uint32_t kBack = 0xff102030;
constexpr std::uint32_t kRed = 0xffff0000;
constexpr std::uint32_t kGreen = 0xff00ff00;
constexpr std::uint32_t kBlue = 0xff0000ff;

// The rows start at y 0, 40, 60, 90, 130 and 150, and the pixel tests depend on that. The last
// control has no height and gets the remaining 10 pixels; its image 9999 is not registered by the
// suite.
const char* kPicture = R"(<Window size="200,160" roundcorner="10,10">
  <Font id="0" name="微软雅黑" size="16" default="true"/>
  <VerticalLayout bkcolor="#ff102030">
    <Control name="img" height="40" bkimage="file='9001' dest='10,10,26,26'"/>
    <Progress name="bar" height="20" foreimage="9002" isstretchfore="false" value="50"/>
    <Label name="text" height="30" text="中文测试" textcolor="#ffffffff" align="center"/>
    <Control name="framed" height="40" bkimage="file='9003' corner='4,4,4,4'"/>
    <Control name="gif" height="20" bkimage="res='9004' restype='GIF'"/>
    <Control name="missing" bkimage="9999"/>
  </VerticalLayout>
</Window>)";

class Pixels : public ::testing::Test {
protected:
    // Declared before the window so that it outlives it.
    platform::MessageQueue queue;
    std::unique_ptr<LayoutWindow> wnd;

    // Runs once before the first window is created. The type strings must fit the layout: image
    // 9004 is asked for as GIF.
    static void SetUpTestSuite()
    {
        auto add = [](std::uint16_t id, const std::vector<std::uint8_t>& png) {
            kit::ResourceStore::instance().add_copy(id, L"PNG", png);
        };
        add(9001, kittest::framed_png(16, 16, kRed));
        add(9002, kittest::framed_png(10, 10, kGreen));
        add(9003, kittest::framed_png(20, 20, kGreen, kBlue, 4));
        std::vector<std::uint8_t> gif = kittest::half_transparent_gif(20, 10, 0xffff00);
        kit::ResourceStore::instance().add_copy(9004, L"GIF", gif);
    }

    void SetUp() override
    {
        wnd = std::make_unique<LayoutWindow>(kPicture);
        ASSERT_TRUE(wnd->Create({}, L"画面", kit::UI_WNDSTYLE_DIALOG, 0));
        queue.dispatch_pending();
    }
    // Tests call this right after changing a control, without a dispatch, and so rely on the read
    // showing the pending change.
    std::uint32_t px(int x, int y) { return wnd->pm().GetPixel(x, y); }
};

// The points follow from the layout. The dest covers 10 to 26, so 18 is inside and 30 outside.
// Half of the 200-pixel bar ends at x 100. The frame keeps its 4-pixel border unscaled, so x 2 and
// 197 are blue and x 6 is green.
TEST_F(Pixels, ColoursAtChosenPointsMatchTheLayout)
{
    struct Case {
        int x, y;
        std::uint32_t colour;
        const char* what;
    } cases[] = {
        {0, 0, 0, "outside the rounded corner"},
        {199, 159, 0, "outside the opposite corner"},
        {100, 5, kBack, "background"},
        {18, 18, kRed, "image inside its dest"},
        {30, 18, kBack, "right of the dest"},
        {5, 5, kBack, "left of the dest"},
        {25, 50, kGreen, "filled half of the bar"},
        {175, 50, kBack, "empty half of the bar"},
        {2, 110, kBlue, "unscaled left edge of the framed image"},
        {6, 110, kGreen, "middle starts after 4 pixels"},
        {100, 110, kGreen, "stretched middle"},
        {197, 110, kBlue, "right edge"},
        {50, 140, 0xffffff00, "opaque half of a still GIF"},
        {150, 140, kBack, "transparent half of the GIF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(px(c.x, c.y), c.colour) << c.what << std::hex << " got " << px(c.x, c.y);
}

TEST_F(Pixels, TextIsDrawnInsideItsLabel)
{
    int light = 0;
    // Tests the blue byte: the background has 0x30 and white text reaches 0xff, so values above
    // 0x80 are mostly covered by a glyph.
    for (int y = 60; y < 90; ++y)
        for (int x = 0; x < 200; ++x)
            light += (px(x, y) & 0xff) > 0x80;
    EXPECT_GT(light, 40);
    // Centred: nothing in the outer columns.
    for (int y = 60; y < 90; ++y) {
        EXPECT_EQ(px(3, y), kBack);
        EXPECT_EQ(px(196, y), kBack);
    }
}

TEST_F(Pixels, ProgressValuesOutsideTheRangeAreIgnored)
{
    auto* bar = wnd->find<kit::CProgressUI>(L"bar");
    bar->SetValue(100);
    EXPECT_EQ(px(175, 50), kGreen);
    // Both values are dropped, not clamped: clamping -1 would have left 0 instead of 100.
    bar->SetValue(101);
    bar->SetValue(-1);
    EXPECT_EQ(bar->GetValue(), 100);
    bar->SetValue(0);
    EXPECT_EQ(px(25, 50), kBack);
}

TEST_F(Pixels, OnlyTheChangedControlIsRepainted)
{
    auto* backend = wnd->headless();
    int frames = backend->presented_frames();
    // The value must differ from the initial 50 to cause a repaint.
    wnd->find<kit::CProgressUI>(L"bar")->SetValue(80);
    queue.dispatch_pending();
    EXPECT_EQ(backend->presented_frames(), frames + 1);
    // The dirty area is exactly the bar's rectangle, not the whole window.
    EXPECT_EQ(backend->last_dirty(), wnd->find(L"bar")->GetPos());
    // Nothing changed: nothing painted.
    queue.dispatch_pending();
    EXPECT_EQ(backend->presented_frames(), frames + 1);
}

TEST_F(Pixels, HiddenControlsAreNotPaintedAndMissingImagesAreReported)
{
    wnd->find(L"img")->SetVisible(false);
    queue.dispatch_pending();
    // The bar now fills y 0 to 20, and x 18 lies in its filled half.
    EXPECT_EQ(px(18, 18), kGreen);  // the bar moved up into the freed room
    bool reported = false;
    for (const std::wstring& w : wnd->pm().GetWarnings())
        reported |= w.find(L"9999") != std::wstring::npos;
    EXPECT_TRUE(reported);
}

TEST(EditPixels, DisabledTextTakesTheDisabledColour)
{
    platform::MessageQueue queue;
    LayoutWindow wnd(R"(<Window size="120,40">
      <Edit name="e" bkcolor="#ffffffff" text="WWWW" textcolor="#ff000000" disabledtextcolor="#ffff0000"/>
    </Window>)");
    ASSERT_TRUE(wnd.Create({}, L"t", kit::UI_WNDSTYLE_DIALOG, 0));
    auto reddish = [&] {
        int n = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 120; ++x) {
                std::uint32_t p = wnd.pm().GetPixel(x, y);
                // White fails on its green byte and black on its red byte, so the count is 0 until
                // the text turns red.
                n += ((p >> 16) & 0xff) > 0xc0 && ((p >> 8) & 0xff) < 0x80;
            }
        return n;
    };
    EXPECT_EQ(reddish(), 0);
    wnd.find(L"e")->SetEnabled(false);
    EXPECT_GT(reddish(), 20);
}

TEST_F(Pixels, TheWindowPictureIsWrittenAsPng)
{
    testsupport::TempDir dir;
    std::string path = dir.file("window.png");
    ASSERT_TRUE(wnd->pm().SaveFrameToPng(path));
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    // Cairo reports a failed load through the status of the surface, so this comes before any read
    // of size or data.
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 200);
    EXPECT_EQ(cairo_image_surface_get_height(png), 160);
    const unsigned char* data = cairo_image_surface_get_data(png);
    int stride = cairo_image_surface_get_stride(png);
    // Rows are stride bytes apart and a pixel takes 4 bytes. The point (18,18) lies in the red
    // image, and the first pixel is outside the rounded corner.
    EXPECT_EQ(*reinterpret_cast<const std::uint32_t*>(data + 18 * stride + 18 * 4), kRed);
    EXPECT_EQ(*reinterpret_cast<const std::uint32_t*>(data), 0u);
    // The pixel data belongs to the surface, so it is released after the last read.
    cairo_surface_destroy(png);
}

} // namespace

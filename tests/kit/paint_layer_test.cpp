// A window's layer writes its own changes straight into the window, under
// what the controls above it paint, and the pixels are the ones a paint of
// the whole window gives.
#include "layout_window.h"

#include "kit/cairo_handles.h"
#include "kit/label.h"
#include "kit/paint_layer.h"
#include "kit/paint_manager.h"
#include "platform/queue/message_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using kittest::LayoutWindow;

// Gives the reference value for kit::compose_over by letting Cairo do the same job: two one-pixel
// ARGB32 surfaces hold the colours, the upper is painted on the lower with Cairo's default OVER
// operator, and the result is read back. ARGB32 is premultiplied, so no colour channel of an
// argument may exceed its alpha.
std::uint32_t cairo_over(std::uint32_t above, std::uint32_t below)
{
    kit::SurfacePtr target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    kit::SurfacePtr source(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    *reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(target.get())) = below;
    *reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(source.get())) = above;
    // The pixels were stored directly in memory, so Cairo has to be told before it reads either
    // surface.
    cairo_surface_mark_dirty(target.get());
    cairo_surface_mark_dirty(source.get());
    kit::CairoPtr cr(cairo_create(target.get()));
    cairo_set_source_surface(cr.get(), source.get(), 0, 0);
    cairo_paint(cr.get());
    // The context goes first and the surface is flushed, so that the pixel read next holds the
    // finished drawing.
    cr.reset();
    cairo_surface_flush(target.get());
    return *reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(target.get()));
}

TEST(ComposeOver, AgreesWithCairoPaintingOneOverTheOther)
{
    // The lower colours are all opaque, as the layer's own pixels are in these tests. The upper
    // ones are premultiplied, from fully clear to opaque.
    const std::uint32_t belows[] = {0xff000000, 0xffffffff, 0xff102030, 0xff7f80ff, 0xffc0ffee};
    std::vector<std::uint32_t> aboves = {0x00000000, 0xffff0000, 0x80800000, 0x01010101, 0xfe00fefe};
    // Every alpha, with colours as dark and as bright as it allows.
    for (std::uint32_t a = 0; a < 256; ++a) {
        // For a = 0x80 the two lines add 0x80804000 and 0x802a0080: one channel equals the alpha,
        // the others are a fraction of it or zero, so each value stays a valid premultiplied
        // colour.
        aboves.push_back(a << 24 | a << 16 | (a / 2) << 8);
        aboves.push_back(a << 24 | (a / 3) << 16 | a);
    }
    // Five lower colours against 5 + 2 * 256 = 517 upper ones make 2585 pairs, and each must match
    // to the bit, rounding included.
    for (std::uint32_t below : belows)
        for (std::uint32_t above : aboves)
            ASSERT_EQ(kit::compose_over(above, below), cairo_over(above, below))
                << std::hex << above << " over " << below;
}

// A control that fills itself with one colour and, as the window's layer,
// writes a change of colour itself.
class SolidLayer : public kit::CControlUI, private kit::PaintLayer {
public:
    // Takes the layer back from the manager so that no pointer to a destroyed control stays there.
    // The comparison leaves the manager alone when this control is no longer its layer, as after a
    // test has removed it.
    ~SolidLayer() override
    {
        if (m_pManager && m_pManager->GetPaintLayer() == this)
            m_pManager->SetPaintLayer(nullptr, nullptr);
    }
    void DoInit() override { m_pManager->SetPaintLayer(this, this); }
    // The path through the control tree. It fills only the part of the dirty area inside the
    // control, and counts a paint only when it really fills, so tree_paints stays still if the
    // area misses the control or the painter does not want this control's own painting.
    void DoPaint(kit::Painter& painter, const kit::Rect& dirty) override
    {
        m_rcPaint = kit::intersect(dirty, m_rcItem);
        if (m_rcPaint.empty() || !painter.paints_own(this))
            return;
        ++tree_paints;
        shown = colour;
        painter.fill_rect(m_rcPaint, colour);
    }
    // Stores the new colour before reporting the area, because both DoPaint and PaintChange read
    // it when the change is painted. The tests then dispatch the queue to have that happen.
    void Change(std::uint32_t to, const kit::Rect& area)
    {
        colour = to;
        m_pManager->InvalidateLayer(area);
    }

    // The colour wanted, against the colour last painted by either path below; they differ between
    // a change and its painting.
    std::uint32_t colour = 0xff2060a0;
    std::uint32_t shown = 0;
    // Makes PaintChange decline, which forces the change onto the path through the tree.
    bool refuse = false;
    int tree_paints = 0, writes = 0;

private:
    bool ChangesWithin(const kit::Rect&) override { return true; }
    // A solid layer has the same colour everywhere, so the area asked about does not matter.
    bool ColoursAfterChange(const kit::Rect&, std::span<std::uint32_t> out) override
    {
        std::fill(out.begin(), out.end(), colour);
        return true;
    }
    // The direct path: writes the new colour into the window's pixels and returns true, or returns
    // false with nothing touched. A refusal comes before the count, so writes holds only the
    // changes really written.
    bool PaintChange(const kit::LayerCanvas& canvas, const kit::Rect& area) override
    {
        if (refuse)
            return false;
        ++writes;
        kit::Rect change = kit::intersect(area, m_rcItem);
        // Only pixels inside the change, the control and one of the bands are written; an empty
        // intersection simply runs no loop.
        for (const kit::Rect& band : canvas.bands) {
            kit::Rect part = kit::intersect(change, band);
            for (int y = part.top; y < part.bottom; ++y)
                for (int x = part.left; x < part.right; ++x) {
                    auto at = static_cast<std::size_t>(y);
                    // One bit for each pixel, 64 to a word, the lowest bit leftmost: x = 70 is bit
                    // 6 of word 1 in its row. A set bit means that something is painted above the
                    // layer there.
                    bool under = (canvas.covered[at * canvas.covered_words + x / 64] >> (x % 64)) & 1;
                    // The strides count pixels here, not bytes. A covered pixel gets the kept
                    // upper picture composed over the colour, an uncovered one the plain colour.
                    canvas.pixels[at * canvas.stride + x] =
                        under ? kit::compose_over(canvas.above[at * canvas.above_stride + x], colour) : colour;
                }
        }
        shown = colour;
        return true;
    }
};

// Counts the paints of a label above the layer.
class CountedLabel : public kit::CLabelUI {
public:
    // Counts under the conditions in which the label has something of its own to paint, then
    // paints as usual, so counting does not alter the picture.
    void DoPaint(kit::Painter& painter, const kit::Rect& dirty) override
    {
        kit::Rect part = kit::intersect(dirty, m_rcItem);
        if (!part.empty() && IsVisible() && painter.paints_own(this))
            ++paints;
        kit::CLabelUI::DoPaint(painter, dirty);
    }
    int paints = 0;
};

// Rounded corners, an edge line, translucent controls and text above the
// layer, and a panel below it that the layer hides.
const char* kLayered = R"(<Window size="120,90" roundcorner="6,6">
  <Font id="0" name="微软雅黑" size="14" default="true"/>
  <VerticalLayout bkcolor="#ff00ff00">
    <Solid name="layer" float="true" pos="0,0,120,90"/>
    <Control height="20" bkcolor="#80ff0000" bordersize="1" bordercolor="#c0ffffff"/>
    <Counted name="text" height="30" text="下载 42%" textcolor="#ff101010"/>
    <Control height="20" bkcolor="#40000000"/>
  </VerticalLayout>
</Window>)";

// The queue belongs to the fixture and the windows are locals of each test, so the windows are
// gone before the queue is.
class LayeredWindow : public ::testing::Test {
protected:
    platform::MessageQueue queue;

    std::unique_ptr<LayoutWindow> open()
    {
        auto wnd = std::make_unique<LayoutWindow>(kLayered);
        // Maps the two element names of the layout to the test's classes, which is what makes the
        // casts in layer() and text() valid. It has to be set before Create.
        wnd->factory = [](std::wstring_view name) -> kit::CControlUI* {
            if (name == L"Solid")
                return new SolidLayer;
            if (name == L"Counted")
                return new CountedLabel;
            return nullptr;
        };
        wnd->on_init = [](LayoutWindow& w) { w.pm().SetEdgeLine(true); };
        EXPECT_TRUE(wnd->Create({}, L"layer", kit::UI_WNDSTYLE_DIALOG, 0));
        // Gets the first painting done, so that counters read afterwards start from a settled
        // window.
        queue.dispatch_pending();
        return wnd;
    }
    static SolidLayer* layer(LayoutWindow& w) { return static_cast<SolidLayer*>(w.pm().FindControl(L"layer")); }
    static CountedLabel* text(LayoutWindow& w) { return static_cast<CountedLabel*>(w.pm().FindControl(L"text")); }
    // Copies the frame row by row without the padding a stride may add, so two pictures can be
    // compared as plain vectors.
    static std::vector<std::uint32_t> picture(LayoutWindow& w)
    {
        cairo_surface_t* frame = w.pm().GetFrame();
        cairo_surface_flush(frame);
        int width = cairo_image_surface_get_width(frame), height = cairo_image_surface_get_height(frame);
        int stride = cairo_image_surface_get_stride(frame);
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < height; ++y) {
            // Cairo's stride is in bytes, hence the addition before the cast to pixels.
            auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(frame) + y * stride);
            pixels.insert(pixels.end(), row, row + width);
        }
        return pixels;
    }
};

// One window takes each change through its layer, the other has the colour set behind its back and
// is repainted whole. Equal pictures show that the short path loses nothing.
TEST_F(LayeredWindow, ALayerChangeIsWrittenByTheLayerAndEqualsAPaintOfTheWholeWindow)
{
    auto changes = open();
    auto whole = open();
    ASSERT_EQ(changes->pm().GetPaintLayer(), layer(*changes));
    const std::uint32_t colours[] = {0xffe0c000, 0xff000000, 0xffffffff, 0xff3070b0};
    // Whole, over a band and over the rounded corners alone.
    const kit::Rect areas[] = {{0, 0, 120, 90}, {10, 15, 100, 60}, {0, 0, 7, 7}, {110, 80, 120, 90}};
    for (std::uint32_t colour : colours)
        for (const kit::Rect& area : areas) {
            SCOPED_TRACE(std::to_string(area.left) + "," + std::to_string(area.top));
            int label_paints = text(*changes)->paints, writes = layer(*changes)->writes;
            layer(*changes)->Change(colour, area);
            queue.dispatch_pending();
            // The area the layer wrote is not painted through the tree: the
            // text above it is composed from the picture kept of it.
            EXPECT_EQ(layer(*changes)->writes, writes + 1);
            EXPECT_EQ(text(*changes)->paints, label_paints);
            layer(*whole)->colour = colour;
            whole->pm().Invalidate(kit::Rect{0, 0, 120, 90});
            queue.dispatch_pending();
            std::vector<std::uint32_t> written = picture(*changes), painted = picture(*whole);
            // Finds how many pixels differ and the first of them. The window is 120 wide, so index
            // 250 is reported as 10,2.
            std::size_t differ = 0, first = 0;
            for (std::size_t i = 0; i < written.size(); ++i)
                if (written[i] != painted[i] && differ++ == 0)
                    first = i;
            ASSERT_EQ(differ, 0u) << "first at " << first % 120 << "," << first / 120;
        }
}

TEST_F(LayeredWindow, ACornerOverColoursPaintedThereBeforeIsWrittenAsThenUntilTheCornerChanges)
{
    auto changes = open();
    auto whole = open();
    // Brings both windows to the same colour, one by a layer change and one by a full repaint, and
    // compares them.
    auto step = [&](std::uint32_t colour) {
        layer(*changes)->Change(colour, kit::Rect{0, 0, 120, 90});
        queue.dispatch_pending();
        layer(*whole)->colour = colour;
        whole->pm().Invalidate(kit::Rect{0, 0, 120, 90});
        queue.dispatch_pending();
        EXPECT_EQ(picture(*changes), picture(*whole));
    };
    // The first round may paint the corners through the tree for each colour. Repeating the same
    // two colours must then add no paint of the layer through the tree.
    step(0xffe0c000);
    step(0xff204080);
    int tree_paints = layer(*changes)->tree_paints;
    step(0xffe0c000);
    step(0xff204080);
    EXPECT_EQ(layer(*changes)->tree_paints, tree_paints);
    // Once something is painted there through the tree (whatever lies
    // above may have changed), a corner is painted through the tree again.
    changes->pm().Invalidate(kit::Rect{0, 0, 10, 10});
    queue.dispatch_pending();
    tree_paints = layer(*changes)->tree_paints;
    step(0xffe0c000);
    EXPECT_GT(layer(*changes)->tree_paints, tree_paints);
}

// Both windows get the new text, and it is dispatched before the layer changes. A stale picture of
// the old text would show up as a difference when the layer is composed under it.
TEST_F(LayeredWindow, AControlChangingAboveTheLayerRepaintsTheKeptPictureThere)
{
    auto changes = open();
    auto whole = open();
    for (auto* w : {changes.get(), whole.get()})
        text(*w)->SetText(L"完成 100%");
    queue.dispatch_pending();
    layer(*changes)->Change(0xff804020, kit::Rect{0, 0, 120, 90});
    queue.dispatch_pending();
    layer(*whole)->colour = 0xff804020;
    whole->pm().Invalidate(kit::Rect{0, 0, 120, 90});
    queue.dispatch_pending();
    EXPECT_EQ(picture(*changes), picture(*whole));
}

// The rows above the layer end at 20 + 30 + 20 = 70, so at y = 75 the layer's colour is seen bare.
// x = 30 lies in the changed area and takes the new colour; x = 50 lies outside and keeps the old
// one.
TEST_F(LayeredWindow, ALayerThatCannotWriteItsChangeIsPaintedThroughTheTree)
{
    auto wnd = open();
    SolidLayer* solid = layer(*wnd);
    solid->refuse = true;
    int tree_paints = solid->tree_paints;
    solid->Change(0xffa0a0a0, kit::Rect{20, 60, 40, 80});
    queue.dispatch_pending();
    EXPECT_GT(solid->tree_paints, tree_paints);
    EXPECT_EQ(solid->shown, 0xffa0a0a0u);
    EXPECT_EQ(wnd->pm().GetPixel(30, 75), 0xffa0a0a0u);
    EXPECT_EQ(wnd->pm().GetPixel(50, 75), 0xff2060a0u);
}

TEST_F(LayeredWindow, WithoutALayerAChangeOfItIsPaintedThroughTheTree)
{
    auto wnd = open();
    SolidLayer* solid = layer(*wnd);
    wnd->pm().SetPaintLayer(nullptr, nullptr);
    // Whatever removing the layer sets off is dispatched before the count is read, so the increase
    // below comes from the change alone.
    queue.dispatch_pending();
    int tree_paints = solid->tree_paints;
    solid->Change(0xff00a0ff, kit::Rect{0, 0, 120, 90});
    queue.dispatch_pending();
    EXPECT_EQ(solid->writes, 0);
    EXPECT_GT(solid->tree_paints, tree_paints);
    EXPECT_EQ(wnd->pm().GetPixel(60, 85), 0xff00a0ffu);
}

} // namespace

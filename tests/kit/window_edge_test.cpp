// A window that asks for a shadow where nothing can blend one (the headless
// picture, like a desktop without a compositor) gets an edge line instead,
// so a light window stays apart from a light desktop.
#include "layout_window.h"

#include <gtest/gtest.h>

namespace {

using kittest::LayoutWindow;

constexpr std::uint32_t kLight = 0xfff4f4f4;

const char* kLightLayout = R"(<Window size="100,60" roundcorner="6,6">
  <VerticalLayout bkcolor="#fff4f4f4">
    <Control name="top" height="20" bkcolor="#fff4f4f4"/>
  </VerticalLayout>
</Window>)";

int luminance(std::uint32_t argb)
{
    return static_cast<int>(((argb >> 16) & 0xff) + ((argb >> 8) & 0xff) + (argb & 0xff)) / 3;
}

TEST(WindowEdge, AShadowThatCannotBeBlendedBecomesASubtleLineAroundTheWindow)
{
    platform::MessageQueue queue;
    for (bool shadow : {true, false}) {
        SCOPED_TRACE(shadow ? "shadow asked for" : "no shadow");
        LayoutWindow wnd(kLightLayout);
        wnd.EnableShadow(shadow);
        ASSERT_TRUE(wnd.Create({}, L"边缘", kit::UI_WNDSTYLE_DIALOG, 0));
        queue.dispatch_pending();
        kit::CPaintManagerUI& pm = wnd.pm();
        struct Edge {
            kit::Point on, inside;
            const char* side;
        } edges[] = {
            {{50, 59}, {50, 56}, "bottom"},
            {{50, 0}, {50, 3}, "top"},
            {{0, 30}, {3, 30}, "left"},
            {{99, 30}, {96, 30}, "right"},
        };
        for (const Edge& e : edges) {
            SCOPED_TRACE(e.side);
            EXPECT_EQ(pm.GetPixel(e.inside.x, e.inside.y), kLight);
            std::uint32_t edge = pm.GetPixel(e.on.x, e.on.y);
            if (!shadow) {
                EXPECT_EQ(edge, kLight);
                continue;
            }
            // Opaque, darker than the window, yet not a hard black frame.
            EXPECT_EQ(edge >> 24, 0xffu);
            EXPECT_LT(luminance(edge), luminance(kLight) - 40);
            EXPECT_GT(luminance(edge), 80);
        }
        // The line is painted again when a control on the edge repaints.
        wnd.find(L"top")->SetBkColor(0xfff4f4f5);
        queue.dispatch_pending();
        if (shadow) {
            EXPECT_LT(luminance(pm.GetPixel(50, 0)), luminance(kLight) - 40);
        }
        EXPECT_EQ(pm.GetPixel(0, 0), 0u);  // outside the rounded corner
    }
}

TEST(WindowEdge, AShadowAskedForAfterCreationIsTheEdgeLineAndCanBeTakenBack)
{
    platform::MessageQueue queue;
    LayoutWindow wnd(kLightLayout);
    ASSERT_TRUE(wnd.Create({}, L"边缘", kit::UI_WNDSTYLE_DIALOG, 0));
    queue.dispatch_pending();
    EXPECT_EQ(wnd.pm().GetPixel(50, 59), kLight);
    wnd.EnableShadow(true);
    EXPECT_LT(luminance(wnd.pm().GetPixel(50, 59)), luminance(kLight) - 40);
    wnd.EnableShadow(false);
    EXPECT_EQ(wnd.pm().GetPixel(50, 59), kLight);
}

} // namespace

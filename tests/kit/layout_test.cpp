#include "kit/control.h"
#include "kit/dialog_builder.h"
#include "kit/paint_manager.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kit::Rect;

// Loads a layout into a manager without a window and lays it out at the
// layout's window size.
struct Laid {
    kit::CPaintManagerUI pm;
    std::wstring error;

    explicit Laid(const std::string& xml)
    {
        kit::CDialogBuilder builder;
        kit::CControlUI* root = builder.CreateFromText(L"t", xml, nullptr, &pm, error);
        if (!root)
            return;
        pm.AttachDialog(root);
        kit::Size size = pm.GetInitSize();
        root->SetPos(Rect{0, 0, size.cx, size.cy});
    }
    void relayout()
    {
        kit::Size size = pm.GetInitSize();
        pm.GetRoot()->SetPos(Rect{0, 0, size.cx, size.cy});
    }
    Rect at(const wchar_t* name)
    {
        kit::CControlUI* c = pm.FindControl(name);
        EXPECT_NE(c, nullptr) << "no control named " << std::string(name, name + wcslen(name));
        return c ? c->GetPos() : Rect{-1, -1, -1, -1};
    }
};

// The top strip of the main window: a floating picture over everything,
// a title row with a stretching spacer and two padded buttons, and rows of
// fixed height around one stretching spacer; a hidden second panel.
const char* kStrip = R"(<Window size="540,360" roundcorner="3,3" emptycaption="true">
  <VerticalLayout name="outer">
    <VerticalLayout name="strip" inset="10,0,10" draggable="true">
      <Control name="gif" width="540" height="360" float="true"/>
      <HorizontalLayout name="titlerow" height="46">
        <Control name="spacer1" mouse="false"/>
        <Button name="minbtn" width="24" height="24" padding="0,8,0,0"/>
        <Button name="CloseBtn" width="24" height="24" padding="10,8,0,0"/>
      </HorizontalLayout>
      <Control name="spacer2" draggable="true"/>
      <Label name="news" height="50" padding="10"/>
      <Progress name="progress" height="16" padding="10,0,10,0"/>
      <Control name="spacer3" height="40"/>
    </VerticalLayout>
    <HorizontalLayout name="root" visible="false">
      <Control name="picture" width="100"/>
    </HorizontalLayout>
  </VerticalLayout>
</Window>)";

TEST(Layout, RowsOfTheTopStripGetTheirPlaces)
{
    Laid laid(kStrip);
    ASSERT_TRUE(laid.error.empty());
    struct Case {
        const wchar_t* name;
        Rect expected;
    } cases[] = {
        {L"outer", {0, 0, 540, 360}},
        {L"strip", {0, 0, 540, 360}},      // the hidden panel takes no room
        {L"gif", {0, 0, 540, 360}},        // floats over the strip, inset ignored
        {L"titlerow", {10, 0, 530, 46}},
        {L"spacer1", {10, 0, 472, 46}},    // stretches over what the buttons leave
        {L"minbtn", {472, 8, 496, 32}},
        {L"CloseBtn", {506, 8, 530, 32}},  // 10 left padding after minbtn
        {L"spacer2", {10, 46, 530, 254}},  // the one stretching row
        {L"news", {20, 254, 530, 304}},
        {L"progress", {20, 304, 520, 320}},
        {L"spacer3", {10, 320, 530, 360}},
    };
    for (const Case& c : cases) {
        Rect r = laid.at(c.name);
        EXPECT_EQ(r, c.expected) << std::string(c.name, c.name + wcslen(c.name)) << " at " << r.left << ","
                                 << r.top << "," << r.right << "," << r.bottom;
    }
}

TEST(Layout, ShowingAHiddenPanelSharesTheRoomAndHidingGivesItBack)
{
    Laid laid(kStrip);
    kit::CControlUI* root = laid.pm.FindControl(L"root");
    ASSERT_NE(root, nullptr);
    root->SetVisible(true);
    laid.relayout();
    EXPECT_EQ(laid.at(L"strip"), (Rect{0, 0, 540, 180}));
    EXPECT_EQ(laid.at(L"root"), (Rect{0, 180, 540, 360}));
    EXPECT_EQ(laid.at(L"picture"), (Rect{0, 180, 100, 360}));

    laid.pm.FindControl(L"news")->SetVisible(false);
    root->SetVisible(false);
    laid.relayout();
    // news's 50 pixels go to the stretching spacer.
    EXPECT_EQ(laid.at(L"spacer2"), (Rect{10, 46, 530, 304}));
    EXPECT_EQ(laid.at(L"progress"), (Rect{20, 304, 520, 320}));
}

TEST(Layout, ChildPaddingInsetAndFloatingPositions)
{
    Laid laid(R"(<Window size="324,100">
      <VerticalLayout>
        <HorizontalLayout name="header" height="46" inset="0,10,5" childpadding="10">
          <Control name="gap" mouse="false"/>
          <Button name="setting" width="24" height="24"/>
          <Control name="hidden" width="50" visible="false"/>
        </HorizontalLayout>
        <HorizontalLayout name="row" childpadding="4">
          <Control name="a"/>
          <Control name="b"/>
          <Control name="c"/>
          <Control name="pinned" float="true" pos="5,6,25,16"/>
        </HorizontalLayout>
      </VerticalLayout>
    </Window>)");
    ASSERT_TRUE(laid.error.empty());
    // The hidden control adds neither its width nor a child padding.
    EXPECT_EQ(laid.at(L"gap"), (Rect{0, 10, 285, 46}));
    EXPECT_EQ(laid.at(L"setting"), (Rect{295, 10, 319, 34}));
    // Three stretching children share 324 - 2*4; the last takes the remainder.
    EXPECT_EQ(laid.at(L"a"), (Rect{0, 46, 105, 100}));
    EXPECT_EQ(laid.at(L"b"), (Rect{109, 46, 214, 100}));
    EXPECT_EQ(laid.at(L"c"), (Rect{218, 46, 324, 100}));
    EXPECT_EQ(laid.at(L"pinned"), (Rect{5, 52, 25, 62}));
}

TEST(Layout, FixedChildrenLargerThanTheRoomDoNotGiveNegativeSizes)
{
    Laid laid(R"(<Window size="100,50">
      <HorizontalLayout>
        <Control name="big" width="80"/>
        <Control name="bigger" width="80"/>
        <Control name="squeezed"/>
      </HorizontalLayout>
    </Window>)");
    Rect squeezed = laid.at(L"squeezed");
    EXPECT_GE(squeezed.width(), 0);
    EXPECT_EQ(laid.at(L"bigger"), (Rect{80, 0, 160, 50}));
}

TEST(Layout, DragAreasFollowDraggableControlsButNotButtons)
{
    Laid laid(kStrip);
    struct Case {
        kit::Point pt;
        bool drags;
    } cases[] = {
        {{100, 100}, true},   // the draggable spacer
        {{100, 20}, true},    // title row spacer (no mouse) inside the draggable strip
        {{484, 20}, false},   // minbtn
        {{518, 20}, false},   // CloseBtn
        {{100, 280}, true},   // the status label
        {{5, 200}, true},     // the strip's inset, over the floating picture
    };
    for (const Case& c : cases)
        EXPECT_EQ(laid.pm.IsDragArea(c.pt), c.drags) << c.pt.x << "," << c.pt.y;
}

} // namespace

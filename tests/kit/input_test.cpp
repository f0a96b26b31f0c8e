/*
 * Drives a headless window with synthetic mouse, keyboard and enable messages and checks what the
 * kit makes of them: clicks, hover, selection, focus, text entry, closing, dragging and tooltips.
 * The fixture builds a fresh panel for each test, and the tests compare control state with the
 * notifications, keys and custom messages that LayoutWindow records. Input takes effect during the
 * send, while closing and tooltip timers wait in the queue, so a test must call dispatch_pending
 * before it checks those. Time comes from a manual clock, so no test sleeps.
 */
#include "test_text.h"
#include "layout_window.h"

#include "kit/button.h"
#include "kit/edit.h"
#include "kit/option.h"
#include "platform/queue/clock.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using kittest::LayoutWindow;
using kit::NotifyClick;
using kit::NotifySelectChanged;

// Several tests use raw coordinates, so changing a size or the order here moves their targets. The
// three 40-pixel rows end at y 120 and the drag control fills 120 to 200. In the first row btn
// spans x 0 to 100, off 100 to 200, minbtn 200 to 250 and closebtn 250 to 300.
const char* kPanel = R"(<Window size="300,200">
  <VerticalLayout name="body">
    <HorizontalLayout height="40">
      <Button name="btn" width="100" tooltip="提示文字"/>
      <Button name="off" width="100" enabled="false"/>
      <Button name="minbtn" width="50"/>
      <Button name="closebtn" width="50"/>
    </HorizontalLayout>
    <HorizontalLayout height="40">
      <CheckBox name="check" width="100"/>
      <Option name="o1" group="g" width="60"/>
      <Option name="o2" group="g" width="60" selected="true"/>
      <Option name="o3" group="g" width="60"/>
    </HorizontalLayout>
    <HorizontalLayout height="40">
      <Edit name="edit" width="150" maxchar="5"/>
      <Edit name="pwd" width="100" password="true"/>
      <Button name="CloseBtn" width="50"/>
    </HorizontalLayout>
    <Control name="drag" draggable="true"/>
  </VerticalLayout>
</Window>)";

class Input : public ::testing::Test {
protected:
    // Declaration order matters: the queue is built from the clock, and members are destroyed in
    // reverse, so the window goes before the queue.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    platform::MessageQueue queue{clock};
    std::unique_ptr<LayoutWindow> wnd = std::make_unique<LayoutWindow>(kPanel);
    platform::WindowHandle h;

    void SetUp() override
    {
        h = wnd->Create({}, L"面板", kit::UI_WNDSTYLE_DIALOG, 0);
        ASSERT_TRUE(h) << testsupport::utf8(wnd->GetCreateError());
        // Runs whatever creation queued and drops its notifications, so tests count from zero.
        // Only notes is cleared; keys and custom keep anything recorded so far.
        queue.dispatch_pending();
        wnd->notes.clear();
    }
    // The name must exist in the panel, because centre dereferences the control it is given.
    kit::Point at(const wchar_t* name) { return kittest::centre(wnd->find(name)); }
    void click(const wchar_t* name)
    {
        kit::Point p = at(name);
        kittest::click(h, p.x, p.y);
    }
    // Clicks and selection changes, leaving focus notifications aside.
    std::vector<std::pair<int, std::wstring>> clicks_and_changes()
    {
        std::vector<std::pair<int, std::wstring>> seen;
        for (auto& note : wnd->notes)
            if (note.first == NotifyClick || note.first == NotifySelectChanged)
                seen.push_back(note);
        return seen;
    }
    // Matches type and sender name exactly, case included; each comparison adds 0 or 1.
    int count(int type, const std::wstring& name)
    {
        int n = 0;
        for (auto& [t, who] : wnd->notes)
            n += t == type && who == name;
        return n;
    }
};

// A click needs press and release on the same enabled button. The point (50,100) lies on the edit
// of the third row, and (50,190) in the drag area.
TEST_F(Input, ClickIsSentOnlyWhenReleasedOverThePressedButton)
{
    struct Case {
        kit::Point press, release;
        int clicks;
    } cases[] = {
        {{50, 20}, {50, 20}, 1},    // inside, inside
        {{50, 20}, {150, 20}, 0},   // dragged off before release
        {{50, 20}, {50, 100}, 0},
        {{150, 20}, {50, 20}, 0},   // pressed elsewhere (the disabled button)
        {{50, 190}, {50, 20}, 0},   // pressed on a plain area
    };
    for (const Case& c : cases) {
        // Without this the click of the first row would still be counted in the rows that expect
        // 0.
        wnd->notes.clear();
        kittest::press(h, c.press.x, c.press.y);
        kittest::move(h, c.release.x, c.release.y);
        kittest::release(h, c.release.x, c.release.y);
        EXPECT_EQ(count(NotifyClick, L"btn"), c.clicks) << c.press.x << "," << c.press.y;
        EXPECT_EQ(count(NotifyClick, L"off"), 0);
    }
}

TEST_F(Input, DelegatesHearTheirControlBeforeTheWindow)
{
    std::vector<std::wstring> order;
    struct Handler {
        std::vector<std::wstring>* order;
        bool OnClick(kit::TNotifyUI& msg)
        {
            if (msg.nType == NotifyClick)
                order->push_back(L"delegate");
            return true;
        }
    } handler{&order};
    // The handler returns true, yet the window must still record the click below: a delegate's
    // true does not end the notification.
    wnd->find(L"btn")->OnNotify += kit::MakeDelegate(&handler, &Handler::OnClick);
    wnd->on_custom = nullptr;
    click(L"btn");
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(count(NotifyClick, L"btn"), 1);
    // Removal finds the entry by an equal delegate, made again from the same object and method, so
    // the next click leaves order at one entry.
    wnd->find(L"btn")->OnNotify -= kit::MakeDelegate(&handler, &Handler::OnClick);
    click(L"btn");
    EXPECT_EQ(order.size(), 1u);
}

TEST_F(Input, HotAndPushedFollowThePointer)
{
    auto* btn = wnd->find<kit::CButtonUI>(L"btn");
    kittest::move(h, 50, 20);
    EXPECT_TRUE(btn->IsHot());
    // Sent directly because the press helper would add a move, and the pointer is already on the
    // button.
    platform::send_message(h, kit::WM_LBUTTONDOWN, 0, kit::make_point_lparam(50, 20));
    EXPECT_TRUE(btn->IsPushed());
    // The button is still held. Leaving it lifts the pushed state, and returning at (60,20)
    // restores it without a second press.
    kittest::move(h, 50, 150);
    EXPECT_FALSE(btn->IsPushed());
    EXPECT_FALSE(btn->IsHot());
    kittest::move(h, 60, 20);
    EXPECT_TRUE(btn->IsPushed());
    kittest::release(h, 60, 20);
    EXPECT_FALSE(btn->IsPushed());
    // The release left the pointer over the button, so the kit has to learn from this message that
    // it is gone.
    platform::send_message(h, kit::WM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(btn->IsHot());
}

TEST_F(Input, CheckBoxClickSeesTheOldStateThenChangesAndNotifies)
{
    auto* check = wnd->find<kit::CCheckBoxUI>(L"check");
    // Starts as true so that the check for false also proves that the delegate ran.
    bool selected_during_click = true;
    check->OnNotify += kit::CDelegate([&](kit::TNotifyUI& msg) {
        if (msg.nType == NotifyClick)
            selected_during_click = check->IsSelected();
        return true;
    });
    click(L"check");
    EXPECT_FALSE(selected_during_click);
    EXPECT_TRUE(check->IsSelected());
    // The order counts here: the click is recorded first, then the selection change it causes.
    auto seen = clicks_and_changes();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(int(NotifyClick), std::wstring(L"check")));
    EXPECT_EQ(seen[1], std::make_pair(int(NotifySelectChanged), std::wstring(L"check")));
    click(L"check");
    EXPECT_FALSE(check->IsSelected());
    EXPECT_EQ(count(NotifySelectChanged, L"check"), 2);
    // Selecting from code notifies as well; the same state again does not.
    check->Selected(true);
    check->Selected(true);
    // Two clicks gave 2. The first call above turns false into true and makes it 3; the repeat
    // adds nothing.
    EXPECT_EQ(count(NotifySelectChanged, L"check"), 3);
}

TEST_F(Input, OptionsOfAGroupExcludeEachOther)
{
    auto* o1 = wnd->find<kit::COptionUI>(L"o1");
    auto* o2 = wnd->find<kit::COptionUI>(L"o2");
    auto* o3 = wnd->find<kit::COptionUI>(L"o3");
    EXPECT_TRUE(o2->IsSelected());
    click(L"o1");
    EXPECT_TRUE(o1->IsSelected());
    EXPECT_FALSE(o2->IsSelected());
    EXPECT_FALSE(o3->IsSelected());
    EXPECT_EQ(count(NotifySelectChanged, L"o1"), 1);
    // The option that loses the selection notifies too, so one click yields a change from o1 and
    // another from o2.
    EXPECT_EQ(count(NotifySelectChanged, L"o2"), 1);
    // A click on the selected option keeps it.
    click(L"o1");
    EXPECT_TRUE(o1->IsSelected());
    EXPECT_EQ(count(NotifySelectChanged, L"o1"), 1);
    // Exclusion also holds for a selection made from code, not just for clicks.
    o3->Selected(true);
    EXPECT_FALSE(o1->IsSelected());
    EXPECT_TRUE(o3->IsSelected());
}

TEST_F(Input, DisabledControlsTakeNoInput)
{
    auto* check = wnd->find<kit::CCheckBoxUI>(L"check");
    auto* edit = wnd->find<kit::CEditUI>(L"edit");
    // The edit must hold the focus first, or the null focus after disabling would prove nothing.
    click(L"edit");
    ASSERT_EQ(wnd->pm().GetFocus(), edit);
    edit->SetEnabled(false);
    EXPECT_EQ(wnd->pm().GetFocus(), nullptr);  // disabling drops the focus
    check->SetEnabled(false);
    click(L"check");
    click(L"edit");
    kittest::type(h, L"abc");
    EXPECT_FALSE(check->IsSelected());
    EXPECT_TRUE(edit->GetText().IsEmpty());
    // This also covers the first click on the edit while it was enabled: taking the focus is
    // neither a click nor a selection change.
    EXPECT_TRUE(clicks_and_changes().empty());
    // Activate from code also refuses.
    EXPECT_FALSE(check->Activate());
}

TEST_F(Input, TypingGoesToTheFocusedEditWithinItsLimit)
{
    auto* edit = wnd->find<kit::CEditUI>(L"edit");
    auto* pwd = wnd->find<kit::CEditUI>(L"pwd");
    click(L"edit");
    kittest::type(h, L"abcdefg");
    // The limit is maxchar 5, so the last two of the seven characters are dropped.
    EXPECT_EQ(edit->GetText().str(), L"abcde");
    // Backspace leaves "abcd", and two steps left put the caret between b and c, where the next
    // character goes in.
    kittest::key(h, kit::VK_BACK);
    kittest::key(h, kit::VK_LEFT);
    kittest::key(h, kit::VK_LEFT);
    kittest::type(h, L"中");
    EXPECT_EQ(edit->GetText().str(), L"ab中cd");
    // Home puts the caret before the a, which Delete then removes. That leaves four characters,
    // one below the limit, so a control character wrongly taken as text would show up in the next
    // check.
    kittest::key(h, kit::VK_HOME);
    kittest::key(h, kit::VK_DELETE);
    EXPECT_EQ(edit->GetText().str(), L"b中cd");
    EXPECT_GE(count(kit::NotifyTextChanged, L"edit"), 1);
    // Control characters are not text.
    kittest::type(h, L"\x01\t");
    EXPECT_EQ(edit->GetText().str(), L"b中cd");

    // A tab sent as a key moves the focus, while the tab sent as a character above did nothing.
    kittest::key(h, kit::VK_TAB);  // focus moves on to the next box
    EXPECT_EQ(wnd->pm().GetFocus(), pwd);
    kittest::type(h, L"secret");
    EXPECT_EQ(pwd->GetText().str(), L"secret");
    // The box keeps the real text and masks only what it displays, one star for each of the six
    // characters.
    EXPECT_EQ(pwd->DisplayText(), L"******");
    // Text set by the program obeys the limit too.
    edit->SetText(L"0123456789");
    EXPECT_EQ(edit->GetText().str(), L"01234");
}

TEST_F(Input, EnterAndEscapeReachTheDefaultKeyHookFirst)
{
    click(L"btn");  // the button has the focus now
    // Drops the click that gave the button its focus, so the counts below come from keys alone.
    wnd->notes.clear();
    // With key_result set, LayoutWindow does not call the base handler, so Escape cannot close the
    // window here.
    wnd->key_result = [](kit::WParam) { return 0; };
    kittest::key(h, kit::VK_RETURN);
    kittest::key(h, kit::VK_ESCAPE);
    EXPECT_EQ(wnd->keys, (std::vector<kit::WParam>{kit::VK_RETURN, kit::VK_ESCAPE}));
    // Enter is the window's key: a focused button does not click on it.
    EXPECT_EQ(count(NotifyClick, L"btn"), 0);
    // A close request would be waiting in the queue; without running it the next check would pass
    // too early.
    queue.dispatch_pending();
    EXPECT_TRUE(platform::is_window(h));
    // Space clicks the focused button on key down alone; no key up is sent.
    kittest::key(h, kit::VK_SPACE);
    EXPECT_EQ(count(NotifyClick, L"btn"), 1);
    // The kit's own Escape handling closes the window.
    wnd->key_result = nullptr;
    kittest::key(h, kit::VK_ESCAPE);
    queue.dispatch_pending();
    EXPECT_FALSE(platform::is_window(h));
}

// The kit gives meaning to button names and compares them with case, so CloseBtn is an ordinary
// button while minbtn and closebtn act on the window.
TEST_F(Input, TitleButtonsByNameWithCase)
{
    click(L"CloseBtn");  // not the kit's "closebtn"
    queue.dispatch_pending();
    EXPECT_TRUE(platform::is_window(h));
    click(L"minbtn");
    // Minimizing happens within the click, with no dispatch, and its system command passes the
    // custom hook on the way.
    EXPECT_TRUE(wnd->headless()->is_minimized());
    EXPECT_TRUE(std::find(wnd->custom.begin(), wnd->custom.end(), kit::WM_SYSCOMMAND) != wnd->custom.end());
    click(L"closebtn");
    EXPECT_TRUE(platform::is_window(h));  // the close request is posted
    queue.dispatch_pending();
    EXPECT_FALSE(platform::is_window(h));
}

TEST_F(Input, CloseRequestPassesTheCustomHookWhichMayRefuseIt)
{
    wnd->on_custom = [](platform::MessageId msg, kit::WParam, kit::LParam, bool& handled) -> kit::LResult {
        // Claims the close message alone. Other messages stay unhandled and take their normal
        // course.
        handled = msg == platform::WM_CLOSE;
        return 0;
    };
    click(L"closebtn");
    queue.dispatch_pending();
    EXPECT_TRUE(platform::is_window(h));
    wnd->on_custom = nullptr;
    // With the hook gone the same window closes, which shows that the refusal left it usable.
    wnd->Close(1);
    queue.dispatch_pending();
    EXPECT_FALSE(platform::is_window(h));
}

TEST_F(Input, DraggingADraggableAreaMovesTheWindow)
{
    auto* backend = wnd->headless();
    kit::Rect before = backend->frame();
    // The window moves by the pointer's travel on the screen, so the screen position is set before
    // each message. From (500,500) to (530,480) gives 30 right and 20 up.
    backend->set_pointer_on_screen({500, 500});
    kittest::press(h, 50, 150);
    backend->set_pointer_on_screen({530, 480});
    kittest::move(h, 80, 130);
    kittest::release(h, 80, 130);
    EXPECT_EQ(backend->frame().left, before.left + 30);
    EXPECT_EQ(backend->frame().top, before.top - 20);
    // Pressing a button does not drag.
    backend->set_pointer_on_screen({0, 0});
    kittest::press(h, 50, 20);
    backend->set_pointer_on_screen({100, 100});
    kittest::move(h, 60, 20);
    kittest::release(h, 60, 20);
    // The pointer travelled 100 pixels on the screen, yet the frame keeps the offset of the first
    // drag.
    EXPECT_EQ(backend->frame().left, before.left + 30);
}

TEST_F(Input, ADragEndsWhereTheReleaseWasEvenWithoutAMotionThere)
{
    auto* backend = wnd->headless();
    kit::Rect before = backend->frame();
    backend->set_pointer_on_screen({500, 500});
    kittest::press(h, 50, 150);
    backend->set_pointer_on_screen({510, 505});
    kittest::move(h, 60, 155);
    // No move is sent for this position, so the release must apply it. The total is measured from
    // the press: 540 - 500 = 40 and 470 - 500 = -30.
    backend->set_pointer_on_screen({540, 470});
    kittest::release(h, 90, 120);
    EXPECT_EQ(backend->frame().left, before.left + 40);
    EXPECT_EQ(backend->frame().top, before.top - 30);
    // Released: later motion leaves the window where it is.
    backend->set_pointer_on_screen({600, 600});
    kittest::move(h, 150, 150);
    // A drag still active would have put the left edge at 100 instead of 40.
    EXPECT_EQ(backend->frame().left, before.left + 40);
}

TEST_F(Input, DoubleClickOnTheCaptionReachesTheCustomHook)
{
    // Drops messages recorded earlier, so the exact counts below start at zero.
    wnd->custom.clear();
    // The client-area double click at (50,150) falls in the drag area and arrives at the hook as
    // its caption counterpart.
    platform::send_message(h, kit::WM_LBUTTONDBLCLK, 0, kit::make_point_lparam(50, 150));
    EXPECT_EQ(std::count(wnd->custom.begin(), wnd->custom.end(), kit::WM_NCLBUTTONDBLCLK), 1);
    // On a button it is a click, not a caption message.
    platform::send_message(h, kit::WM_LBUTTONDBLCLK, 0, kit::make_point_lparam(50, 20));
    EXPECT_EQ(std::count(wnd->custom.begin(), wnd->custom.end(), kit::WM_NCLBUTTONDBLCLK), 1);
}

TEST_F(Input, TooltipShowsAfterThePointerRestsAndGoesWhenItMoves)
{
    kittest::move(h, 50, 20);
    // Time has not advanced yet, so running the queue must not show the tip.
    queue.dispatch_pending();
    EXPECT_TRUE(wnd->pm().GetShownToolTip().empty());
    // The extra 10 ms put the clock past the delay; the tip then appears when the queue is run.
    clock->advance(std::chrono::milliseconds(kit::CPaintManagerUI::kToolTipDelayMs + 10));
    queue.dispatch_pending();
    EXPECT_EQ(wnd->pm().GetShownToolTip(), L"提示文字");
    kittest::move(h, 50, 150);
    // The tip goes during the move itself, with no dispatch in between.
    EXPECT_TRUE(wnd->pm().GetShownToolTip().empty());
    clock->advance(std::chrono::seconds(1));
    queue.dispatch_pending();
    EXPECT_TRUE(wnd->pm().GetShownToolTip().empty());  // the plain area has none
}

TEST_F(Input, InputIsIgnoredWhileAModalChildHoldsTheWindow)
{
    // Sends the disable message directly instead of opening a real modal child.
    platform::send_message(h, kit::WM_ENABLE, 0, 0);
    click(L"btn");
    kittest::key(h, kit::VK_ESCAPE);
    queue.dispatch_pending();
    EXPECT_TRUE(clicks_and_changes().empty());
    EXPECT_TRUE(platform::is_window(h));
    platform::send_message(h, kit::WM_ENABLE, 1, 0);
    click(L"btn");
    // Exactly 1: the click made while disabled was dropped, not kept for later.
    EXPECT_EQ(count(NotifyClick, L"btn"), 1);
}

} // namespace

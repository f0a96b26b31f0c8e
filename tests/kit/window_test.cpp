/*
 * Drives windows built from small XML layouts through their message queue and checks what they
 * report back. The fixture pairs the queue with a manual clock, so a timer fires only after a test
 * advances the clock and then dispatches. Modal tests post their messages or close the window
 * before entering the loop, because the loop blocks the test until it ends. Notifications collect
 * in the window's `notes`, and messages the kit does not handle itself go to a hook that a test
 * can replace.
 */
#include "layout_window.h"
#include "test_images.h"

#include "kit/resource_store.h"

#include "kit/message_box.h"
#include "kit/box_layouts.h"
#include "kit/progress.h"
#include "platform/queue/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using kittest::LayoutWindow;

const char* kSmall = R"(<Window size="200,100">
  <VerticalLayout>
    <Label name="status" text="就绪"/>
    <Button name="closebtn" height="30"/>
  </VerticalLayout>
</Window>)";

// A control that records the timer events it gets.
class TickingControl : public kit::CControlUI {
public:
    std::vector<kit::WParam> ticks;
    // The base handler is not called, so this control reacts to nothing else; events other than
    // timers are dropped.
    void DoEvent(kit::TEventUI& event) override
    {
        if (event.Type == kit::EventTimer)
            ticks.push_back(event.wParam);
    }
};

class Windows : public ::testing::Test {
protected:
    // Must be declared before the queue, whose initializer takes it.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    platform::MessageQueue queue{clock};
};

TEST_F(Windows, ControlTimersArriveAsEvent25WithTheControlsId)
{
    LayoutWindow wnd(R"(<Window size="100,100"><VerticalLayout><Ticker name="t"/><Ticker name="u"/></VerticalLayout></Window>)");
    // Set before Create, which loads the layout and needs the factory for the Ticker element.
    wnd.factory = [](std::wstring_view name) -> kit::CControlUI* {
        return name == L"Ticker" ? new TickingControl : nullptr;
    };
    ASSERT_TRUE(wnd.Create({}, L"t", kit::UI_WNDSTYLE_DIALOG, 0));
    auto* t = wnd.find<TickingControl>(L"t");
    auto* u = wnd.find<TickingControl>(L"u");
    ASSERT_TRUE(wnd.pm().SetTimer(t, 4586, 40));
    // Timers are told apart by control and id together, so this one must neither replace nor
    // disturb the timer of `t`.
    ASSERT_TRUE(wnd.pm().SetTimer(u, 4586, 100));  // same id, another control
    ASSERT_TRUE(wnd.pm().SetTimer(t, 7, 100));
    // At 40 ms only the first timer is due; the other two wait until 100 ms.
    clock->advance(std::chrono::milliseconds(40));
    queue.dispatch_pending();
    EXPECT_EQ(t->ticks, (std::vector<kit::WParam>{4586}));
    EXPECT_TRUE(u->ticks.empty());
    // Now at 100 ms. The 40 ms timer has come due again at 80, so for `t` only the ticks with id 7
    // are counted instead of comparing the whole list.
    clock->advance(std::chrono::milliseconds(60));
    queue.dispatch_pending();
    EXPECT_EQ(u->ticks, (std::vector<kit::WParam>{4586}));
    EXPECT_EQ(std::count(t->ticks.begin(), t->ticks.end(), 7u), 1);

    EXPECT_TRUE(wnd.pm().KillTimer(t, 4586));
    // The second call finds nothing left to stop and says so. Timer 7 on the same control must go
    // on, as the next 100 ms show.
    EXPECT_FALSE(wnd.pm().KillTimer(t, 4586));
    t->ticks.clear();
    clock->advance(std::chrono::milliseconds(100));
    queue.dispatch_pending();
    EXPECT_EQ(t->ticks, (std::vector<kit::WParam>{7}));
    // The kit's timers never reach the window's custom hook.
    EXPECT_EQ(std::count(wnd.custom.begin(), wnd.custom.end(), platform::WM_TIMER), 0);
}

TEST_F(Windows, RemovedControlsLoseTheirTimers)
{
    LayoutWindow wnd(R"(<Window size="100,100"><VerticalLayout name="box"><Ticker name="t"/></VerticalLayout></Window>)");
    wnd.factory = [](std::wstring_view) -> kit::CControlUI* { return new TickingControl; };
    ASSERT_TRUE(wnd.Create({}, L"t", kit::UI_WNDSTYLE_DIALOG, 0));
    auto* box = wnd.find<kit::CContainerUI>(L"box");
    wnd.pm().SetTimer(wnd.find(L"t"), 1, 10);
    // Deletes the control while its 10 ms timer is still running; the 50 ms that follow would be
    // time for several ticks.
    box->RemoveAll();
    clock->advance(std::chrono::milliseconds(50));
    queue.dispatch_pending();  // would reach a deleted control if the timer stayed
    SUCCEED();
}

TEST_F(Windows, WindowTimersAndUnknownMessagesGoToTheCustomHook)
{
    LayoutWindow wnd(kSmall);
    std::vector<kit::WParam> timers;
    wnd.on_custom = [&](platform::MessageId msg, kit::WParam w, kit::LParam, bool& handled) -> kit::LResult {
        if (msg == platform::WM_TIMER)
            timers.push_back(w & 0xffff);
        // Setting `handled` is what makes 77 the answer the sender gets. The timer branch above
        // leaves it alone and only records.
        if (msg == platform::WM_USER + 5) {
            handled = true;
            return 77;
        }
        return 0;
    };
    platform::WindowHandle h = wnd.Create({}, L"t", kit::UI_WNDSTYLE_DIALOG, 0);
    ASSERT_TRUE(h);
    platform::set_timer(h, 2801, std::chrono::milliseconds(5000));
    clock->advance(std::chrono::milliseconds(5000));
    queue.dispatch_pending();
    EXPECT_EQ(timers, (std::vector<kit::WParam>{2801}));
    EXPECT_EQ(platform::send_message(h, platform::WM_USER + 5, 0, 0), 77);
}

TEST_F(Windows, ShowModalReturnsTheCloseCodeOnceTheWindowIsDestroyed)
{
    LayoutWindow wnd(kSmall);
    platform::WindowHandle h = wnd.Create({}, L"t", 0, 0);
    ASSERT_TRUE(h);
    EXPECT_FALSE(wnd.GetBackend()->is_visible());
    // Closed before the loop starts: the code has to be kept until ShowModal, which then returns
    // it instead of waiting for another close.
    wnd.Close(7);
    EXPECT_EQ(wnd.ShowModal(), 7);
    EXPECT_FALSE(platform::is_window(h));
}

TEST_F(Windows, AWindowThatHidesOnCloseEndsItsModalLoopAndStays)
{
    // With close_destroys off, the same early Close must still end the loop with its code, but the
    // handle stays valid and the window is merely hidden.
    LayoutWindow wnd(kSmall, /*close_destroys=*/false);
    platform::WindowHandle h = wnd.Create({}, L"t", kit::UI_WNDSTYLE_DIALOG, 0);
    wnd.Close(3);
    EXPECT_EQ(wnd.ShowModal(), 3);
    EXPECT_TRUE(platform::is_window(h));
    EXPECT_FALSE(wnd.GetBackend()->is_visible());
}

TEST_F(Windows, ModalChildHoldsItsParentAndIsCentredOverIt)
{
    LayoutWindow parent(R"(<Window size="540,360"><Button name="b"/></Window>)");
    platform::WindowHandle ph = parent.Create({}, L"p", kit::UI_WNDSTYLE_DIALOG, 0);
    parent.CenterWindow();
    // Centred on (960, 540), the middle of a 1920 by 1080 area. The 200 by 100 child shares that
    // centre, so it starts at 960 - 100 = 860 and 540 - 50 = 490.
    EXPECT_EQ(parent.GetBackend()->frame(), (kit::Rect{690, 360, 1230, 720}));

    LayoutWindow child(kSmall);
    ASSERT_TRUE(child.Create(ph, L"通讯设置", kit::UI_WNDSTYLE_DIALOG, 0));
    child.CenterWindow();
    EXPECT_EQ(child.GetBackend()->frame(), (kit::Rect{860, 490, 1060, 590}));

    // Starts as true so that the test fails if the hook below never runs.
    bool parent_took_input = true;
    child.on_init = nullptr;
    // Posted before ShowModal, so it is handled inside the modal loop, while the parent is held.
    platform::post_message(child.GetHWND(), platform::WM_USER + 1, 0, 0);
    child.on_custom = [&](platform::MessageId msg, kit::WParam, kit::LParam, bool&) -> kit::LResult {
        if (msg == platform::WM_USER + 1) {
            kittest::click(ph, 100, 100);
            parent_took_input = !parent.notes.empty();
            child.Close(1);
        }
        return 0;
    };
    EXPECT_EQ(child.ShowModal(), 1);
    EXPECT_FALSE(parent_took_input);
    kittest::click(ph, 100, 100);
    EXPECT_FALSE(parent.notes.empty());  // enabled again afterwards
}

TEST_F(Windows, SentMessagesAreHandledWhileAMessageBoxIsOpen)
{
    LayoutWindow wnd(kSmall);
    platform::WindowHandle h = wnd.Create({}, L"主窗口", kit::UI_WNDSTYLE_DIALOG, 0);
    ASSERT_TRUE(h);
    // Atomic because a worker thread runs alongside the window's thread; `seen_during_box` is
    // written by the worker and read here after the join.
    std::atomic<bool> box_returned{false};
    std::atomic<int> box_result{-1};
    wnd.on_custom = [&](platform::MessageId msg, kit::WParam, kit::LParam, bool& handled) -> kit::LResult {
        if (msg == platform::WM_USER + 1) {
            handled = true;
            // Does not return until the box is answered, so this handler stays on the stack while
            // the worker's messages come in through the box's own loop.
            box_result = kit::MessageBoxW(h, L"请输入端口号", L"提示", kit::MB_OK);
            box_returned = true;
            return 0;
        }
        if (msg == platform::WM_USER + 2) {
            handled = true;
            platform::WindowHandle box = kit::CWindowWnd::GetActiveModal();
            // The worker may ask before the box is up. It then gets 0 and tries again after 5 ms.
            if (!box)
                return 0;
            // Answer the box as a user would, with Enter.
            platform::post_message(box, kit::WM_KEYDOWN, kit::VK_RETURN, 0);
            return 1;
        }
        return 0;
    };
    platform::post_message(h, platform::WM_USER + 1, 0, 0);
    std::atomic<bool> seen_during_box{false};
    std::thread worker([&] {
        // Bounded, so that a window that never answers with 1 cannot keep the worker looping: 500
        // tries with 5 ms pauses, about 2.5 seconds plus the time spent sending.
        for (int i = 0; i < 500 && !seen_during_box; ++i) {
            std::optional<kit::LResult> r = platform::send_message(h, platform::WM_USER + 2, 0, 0);
            // The result is empty when the window refuses the message, so it is tested before it
            // is read.
            if (r && *r == 1)
                seen_during_box = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The loop runs as long as the condition is true, that is, until the first handler has its
    // answer from the box.
    queue.run_modal_loop([&] { return !box_returned.load(); });
    worker.join();
    EXPECT_TRUE(seen_during_box);
    EXPECT_EQ(box_result, kit::IDOK);
    EXPECT_TRUE(platform::is_window(h));
}

TEST_F(Windows, IconsComeFromPngResources)
{
    LayoutWindow wnd(kSmall);
    ASSERT_TRUE(wnd.Create({}, L"t", kit::UI_WNDSTYLE_DIALOG, 0));
    std::vector<std::uint8_t> png = kittest::framed_png(32, 32, 0xff3366ff);
    kit::ResourceStore::instance().add_copy(9102, L"ICON", png);
    // 9101 was not registered here, so SetIcon must fail and leave the window without an icon. The
    // store is a single shared instance, so ids used here should not clash with those of other
    // tests.
    EXPECT_FALSE(wnd.SetIcon(9101));
    EXPECT_FALSE(wnd.headless()->has_icon());
    EXPECT_TRUE(wnd.SetIcon(9102));
    EXPECT_TRUE(wnd.headless()->has_icon());
}

TEST_F(Windows, AsynchronousNotificationsArriveFromTheQueueInOrder)
{
    LayoutWindow wnd(kSmall);
    ASSERT_TRUE(wnd.Create({}, L"t", kit::UI_WNDSTYLE_DIALOG, 0));
    // Drains and clears whatever creation itself produced, so that the counts below cover only the
    // notifications sent here.
    queue.dispatch_pending();
    wnd.notes.clear();
    kit::CControlUI* status = wnd.find(L"status");
    // The last argument asks for queued delivery, which is why `notes` is still empty until the
    // next dispatch.
    wnd.pm().SendNotify(status, kit::NotifyClick, 0, 0, true);
    wnd.pm().SendNotify(status, kit::NotifySelectChanged, 0, 0, true);
    EXPECT_TRUE(wnd.notes.empty());
    queue.dispatch_pending();
    ASSERT_EQ(wnd.notes.size(), 2u);
    EXPECT_EQ(wnd.notes[0].first, kit::NotifyClick);
    EXPECT_EQ(wnd.notes[1].first, kit::NotifySelectChanged);
    // A notification whose control is gone before delivery is dropped.
    wnd.pm().SendNotify(status, kit::NotifyClick, 0, 0, true);
    // Removing the control after the notification is queued but before it is dispatched leaves a
    // pending entry for a control that is gone; the count must stay at 2.
    static_cast<kit::CContainerUI*>(status->GetParent())->Remove(status);
    queue.dispatch_pending();
    EXPECT_EQ(wnd.notes.size(), 2u);
}

TEST_F(Windows, CreateFailsCleanlyForALayoutThatCannotLoad)
{
    LayoutWindow wnd("<Window><broken");
    EXPECT_FALSE(wnd.Create({}, L"t", kit::UI_WNDSTYLE_DIALOG, 0));
    EXPECT_NE(wnd.GetCreateError().find(L"XML 错误"), std::wstring::npos);
    // Either outcome is accepted: no handle at all, or a handle whose window no longer exists.
    EXPECT_FALSE(wnd.GetHWND() && platform::is_window(wnd.GetHWND()));
}

TEST_F(Windows, MessagesToAWindowAfterItsObjectIsGoneAreRefused)
{
    // Declared outside the block so that the handle outlives the window object it names.
    platform::WindowHandle h;
    {
        LayoutWindow wnd(kSmall);
        h = wnd.Create({}, L"t", kit::UI_WNDSTYLE_DIALOG, 0);
        // Still queued when the object is destroyed. The dispatch at the end must cope with it
        // without reaching the dead window.
        platform::post_message(h, platform::WM_USER, 0, 0);
    }
    EXPECT_FALSE(platform::is_window(h));
    // Refusal is an empty result, distinct from a window that answers 0.
    EXPECT_FALSE(platform::send_message(h, platform::WM_USER, 0, 0).has_value());
    queue.dispatch_pending();
}

} // namespace

// The real window: the SDL2 backend on an Xvfb display started by the
// test, driven by real input events (XTest) and checked on screen.
#include "test_text.h"
#include "layout_window.h"
#include "x_screen.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "xvfb_display.h"

#include "kit/button.h"
#include "kit/edit.h"
#include "kit/sdl_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace {

using kittest::LayoutWindow;

// The button row covers y 40 to 80, and the two stretching controls centre the button at x 80 to
// 160. So 120,60 is green, while 20,20 and 20,100 are red and draggable.
const char* kLayout = R"(<Window size="240,120" roundcorner="12,12">
  <VerticalLayout bkcolor="#ffff0000" draggable="true">
    <Control height="40"/>
    <HorizontalLayout height="40">
      <Control/>
      <Button name="go" width="80" bkcolor="#ff00ff00"/>
      <Control/>
    </HorizontalLayout>
    <Control/>
  </VerticalLayout>
</Window>)";

// One light colour all over, so that an edge line or a shadow can be measured as a darkening. The
// whole surface is draggable.
const char* kLightLayout = R"(<Window size="240,120" roundcorner="6,6">
  <VerticalLayout bkcolor="#fff4f4f4" draggable="true"/>
</Window>)";
// The background of the layout above as the screen gives it, without alpha.
constexpr unsigned long kLight = 0xf4f4f4;

// The plain mean of the three channels, without weights: 0xf4f4f4 gives 244.
int luminance(unsigned long rgb)
{
    return static_cast<int>(((rgb >> 16) & 0xff) + ((rgb >> 8) & 0xff) + (rgb & 0xff)) / 3;
}

// Runs the thread's loop until `done` holds or `limit` passes.
bool run_until(platform::MessageQueue& queue, const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    // The condition is tested before the clock, so one that already holds succeeds without a
    // dispatch. With a condition that never holds this is a pause that keeps the loop running.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        queue.dispatch_pending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Waits, with no loop to run, until `done` holds or `limit` passes.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(SdlWindow, ShowsTheLayoutTakesARealClickAndDrags)
{
    // Declared before the queue and the window, so the display is still running when they are
    // destroyed.
    testsupport::XvfbDisplay xvfb;
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    platform::MessageQueue queue;
    LayoutWindow wnd(kLayout);
    wnd.SetBackendKind(kit::BackendKind::sdl);
    platform::WindowHandle h = wnd.Create({}, L"真实窗口", kit::UI_WNDSTYLE_DIALOG, 0);
    ASSERT_TRUE(h) << testsupport::utf8(wnd.GetCreateError());
    wnd.CenterWindow();
    wnd.ShowWindow(true);
    kit::Rect frame = wnd.GetBackend()->frame();
    // A window of 240 by 120 centred on a screen of 1024 by 768: (1024 - 240) / 2 = 392 and (768 -
    // 120) / 2 = 324.
    EXPECT_EQ(frame, (kit::Rect{392, 324, 632, 444}));

    kittest::XScreen x;
    ASSERT_TRUE(x.ok());
    // The picture reaches the screen.
    ASSERT_TRUE(run_until(queue, [&] { return x.pixel(frame.left + 20, frame.top + 20) == 0xff0000; }));
    EXPECT_EQ(x.pixel(frame.left + 120, frame.top + 60), 0x00ff00u);  // the button
    EXPECT_NE(x.pixel(frame.left, frame.top), 0xff0000u);            // cut off by the rounded shape

    // A real click on the button, each step seen by the window before the next.
    auto* go = wnd.find<kit::CButtonUI>(L"go");
    // Starts outside the window, so that the next move really carries the pointer onto the button.
    x.move_pointer(10, 10);
    x.move_pointer(frame.left + 120, frame.top + 60);
    ASSERT_TRUE(run_until(queue, [&] { return go->IsHot(); }));
    x.button(true);
    ASSERT_TRUE(run_until(queue, [&] { return go->IsPushed(); }));
    x.button(false);
    // The click is known from the notification the window recorded, which must come from the
    // button by name.
    ASSERT_TRUE(run_until(queue, [&] {
        for (auto& [type, name] : wnd.notes)
            if (type == kit::NotifyClick && name == L"go")
                return true;
        return false;
    }));

    // Dragging the red area moves the window.
    x.move_pointer(frame.left + 20, frame.top + 100);
    // Nothing visible tells that the window has seen the pointer or the press, so the loop just
    // runs for a while before the next event.
    run_until(queue, [] { return false; }, std::chrono::milliseconds(100));
    x.button(true);
    run_until(queue, [] { return false; }, std::chrono::milliseconds(100));
    x.move_pointer(frame.left + 60, frame.top + 80);
    // The result is not checked here because the expectations below report the position. The
    // pointer goes from 20,100 to 60,80 within the old frame, so the window must move by 40 and
    // -20.
    run_until(queue, [&] { return wnd.GetBackend()->frame().left == frame.left + 40; });
    x.button(false);
    kit::Rect moved = wnd.GetBackend()->frame();
    EXPECT_EQ(moved.left, frame.left + 40);
    EXPECT_EQ(moved.top, frame.top - 20);
    EXPECT_TRUE(run_until(queue, [&] { return x.pixel(moved.left + 20, moved.top + 20) == 0xff0000; }));
}

// A real window of the layout, created, centred and shown.
class RealWindow : public ::testing::Test {
protected:
    // The display is the first member and so the last destroyed. The others are optional because
    // open() has to create them in order once the display is up.
    testsupport::XvfbDisplay xvfb;
    std::optional<testsupport::XClient> compositor;
    std::optional<platform::MessageQueue> queue;
    std::optional<LayoutWindow> wnd;
    std::optional<kittest::XScreen> x;
    kit::Rect frame;

    // Prepares display, optional compositor, queue and window in that order and returns when the
    // picture is on the screen. It returns void because gtest's ASSERT macros leave the function
    // with a plain return.
    void open(const char* layout, const wchar_t* title, bool shadow, bool with_compositor = false)
    {
        ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
        x.emplace();
        ASSERT_TRUE(x->ok());
        if (with_compositor) {
            compositor.emplace(std::vector<std::string>{"xcompmgr"});
            // The window is created only after compositing is seen on the display, so it never
            // starts out without the compositor.
            ASSERT_TRUE(wait_for([&] { return x->compositing(); })) << "xcompmgr did not start";
        }
        queue.emplace();
        wnd.emplace(layout);
        wnd->SetBackendKind(kit::BackendKind::sdl);
        wnd->EnableShadow(shadow);
        ASSERT_TRUE(wnd->Create({}, title, kit::UI_WNDSTYLE_DIALOG, 0));
        wnd->CenterWindow();
        wnd->ShowWindow(true);
        frame = wnd->GetBackend()->frame();
        // Any colour but black at this point counts as the picture having arrived; both layouts
        // have a bright background there.
        ASSERT_TRUE(run_until(*queue, [&] { return x->pixel(frame.left + 20, frame.top + 20) != 0; }));
    }
    void TearDown() override
    {
        // The window goes first, while its queue, the compositor and the display still exist.
        // Plain member destruction would close the screen connection before the window.
        wnd.reset();
        queue.reset();
        compositor.reset();
    }
    // The cast holds because open() always selects the SDL backend.
    unsigned long native() { return static_cast<kit::SdlBackend*>(wnd->GetBackend())->native_id(); }
    // The condition never holds, so the loop runs for the whole time. It serves where there is no
    // state to wait for, or to show that nothing more happens.
    void settle(std::chrono::milliseconds time = std::chrono::milliseconds(150))
    {
        run_until(*queue, [] { return false; }, time);
    }
};

// Each case presses on the red area, moves the pointer in steps and releases. The frame the
// backend reports and the window's origin on the screen must both shift by exactly the pointer's
// total movement.
TEST_F(RealWindow, DraggingFollowsThePointerExactlyFromPressToRelease)
{
    open(kLayout, L"拖动", false);
    struct Case {
        const char* how;
        // A pointer to member lets the same steps run with device motion and with a warped
        // pointer.
        void (kittest::XScreen::*move)(int, int);
        kit::Point step;
        int steps;
    } cases[] = {
        {"device motion", &kittest::XScreen::move_pointer, {4, 3}, 5},
        {"warped pointer", &kittest::XScreen::warp_pointer, {-5, 4}, 4},
        {"device motion, one jump", &kittest::XScreen::move_pointer, {-30, -12}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Read again for each case, since the window stays where the previous drag left it.
        kit::Rect start = wnd->GetBackend()->frame();
        // Only differences from this origin are compared, so it need not equal the position in the
        // backend's frame.
        auto native_start = x->window_origin(native());
        ASSERT_TRUE(native_start);
        kit::Point grab{start.left + 20, start.top + 100};  // the draggable red area
        x->move_pointer(grab.x, grab.y);
        settle();
        x->button(true);
        settle();
        for (int i = 1; i <= c.steps; ++i) {
            ((*x).*c.move)(grab.x + c.step.x * i, grab.y + c.step.y * i);
            settle(std::chrono::milliseconds(60));
        }
        x->button(false);
        // The first case takes 5 steps of 4,3 and must end 20,15 away; the single jump must end at
        // -30,-12.
        kit::Point moved{c.step.x * c.steps, c.step.y * c.steps};
        run_until(*queue, [&] {
            kit::Rect now = wnd->GetBackend()->frame();
            return now.left - start.left == moved.x && now.top - start.top == moved.y;
        });
        settle();  // and nothing moves it further
        // Read after the pause, so a late move past the target would be caught too.
        kit::Rect now = wnd->GetBackend()->frame();
        EXPECT_EQ(now.left - start.left, moved.x);
        EXPECT_EQ(now.top - start.top, moved.y);
        // The window on the screen went there too.
        EXPECT_TRUE(run_until(*queue, [&] {
            auto origin = x->window_origin(native());
            return origin && origin->first - native_start->first == moved.x &&
                   origin->second - native_start->second == moved.y;
        }));
    }
}

// The picture is painted straight into the window's own pixels; once the
// window is destroyed the last picture can still be read.
TEST_F(RealWindow, ThePictureOutlivesTheWindowItWasPaintedInto)
{
    open(kLayout, L"画面", false);
    ASSERT_EQ(wnd->pm().GetPixel(20, 20), 0xffff0000u);
    // Kept from before the close, as it is what the wait below asks about.
    platform::WindowHandle handle = wnd->GetHWND();
    wnd->Close();
    ASSERT_TRUE(run_until(*queue, [&] { return !platform::is_window(handle); }));
    EXPECT_EQ(wnd->pm().GetPixel(20, 20), 0xffff0000u);
    EXPECT_EQ(wnd->pm().GetPixel(120, 60), 0xff00ff00u);
    // Invalidating after the window is gone must leave the last picture readable.
    wnd->pm().Invalidate(kit::Rect{0, 0, 240, 120});
    EXPECT_EQ(wnd->pm().GetPixel(20, 20), 0xffff0000u);
}

// Reads the title back from the window's X properties, the older WM_NAME and the UTF-8
// _NET_WM_NAME, and expects the same text in both.
TEST_F(RealWindow, TitleReadsTheSameInTheLegacyAndTheUtf8Property)
{
    open(kLayout, L"真实窗口 更新程序 v2", false);
    struct Case {
        std::wstring title;
        std::string utf8;
    } cases[] = {
        {L"", "真实窗口 更新程序 v2"},
        {L"下载失败", "下载失败"},
        {L"Café 更新", "Café 更新"},
        {L"plain", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        // The empty entry stands for the title given to Create, which is checked before any
        // set_title call.
        if (!c.title.empty())
            wnd->GetBackend()->set_title(c.title);
        settle(std::chrono::milliseconds(20));
        auto legacy = x->wm_name(native());
        ASSERT_TRUE(legacy);
        EXPECT_TRUE(legacy->type == "STRING" || legacy->type == "COMPOUND_TEXT") << legacy->type;
        EXPECT_EQ(legacy->utf8, c.utf8);
        // A missing property becomes an empty string, which fails because no expected title is
        // empty.
        EXPECT_EQ(x->net_wm_name(native()).value_or(""), c.utf8);
    }
}

TEST_F(RealWindow, WithoutACompositorAShadowedWindowShowsAnEdgeLine)
{
    open(kLightLayout, L"阴影", true);
    EXPECT_FALSE(wnd->GetBackend()->casts_shadow());
    // Halfway along the edge, well away from the rounded corners.
    int middle = (frame.left + frame.right) / 2;
    ASSERT_TRUE(run_until(*queue, [&] { return x->pixel(middle, frame.top + 20) == kLight; }));
    // The background measures 244, so the outermost row must come out below 204, and so must the
    // left column. Four rows up from the lower edge the plain background is back, which keeps the
    // line thin.
    EXPECT_LT(luminance(x->pixel(middle, frame.bottom - 1)), luminance(kLight) - 40);
    EXPECT_LT(luminance(x->pixel(frame.left, frame.top + 60)), luminance(kLight) - 40);
    EXPECT_EQ(x->pixel(middle, frame.bottom - 4), kLight);
}

TEST_F(RealWindow, UnderACompositingManagerAShadowedWindowCastsAShadow)
{
    open(kLightLayout, L"阴影", true, true);
    EXPECT_TRUE(wnd->GetBackend()->casts_shadow());
    int middle = (frame.left + frame.right) / 2;
    ASSERT_TRUE(run_until(*queue, [&] { return x->pixel(middle, frame.top + 20) == kLight; }));
    // Taken 80 pixels below the window, as the measure of an unshadowed desktop.
    unsigned long desktop = x->pixel(middle, frame.bottom + 80);
    // Darker than the desktop just outside the lower edge, fading out.
    EXPECT_LT(luminance(x->pixel(middle, frame.bottom + 1)), luminance(desktop) - 15);
    // The side needs to be only 5 darker, against 15 below the lower edge.
    EXPECT_LT(luminance(x->pixel(frame.right + 1, frame.top + 60)), luminance(desktop) - 5);
    // By 40 pixels the shadow must have faded out completely.
    EXPECT_EQ(x->pixel(middle, frame.bottom + 40), desktop);
    // The shadow takes the place of the edge line; the corners stay round.
    EXPECT_EQ(x->pixel(middle, frame.bottom - 1), kLight);
    // A corner pixel in the background colour would mean that the window had lost its rounded
    // shape.
    EXPECT_NE(x->pixel(frame.left, frame.top), kLight);
    // A click in the shadow is not the window's: dragging there moves nothing.
    x->move_pointer(middle, frame.bottom + 3);
    settle();
    x->button(true);
    settle();
    x->move_pointer(middle + 30, frame.bottom + 30);
    settle();
    x->button(false);
    settle();
    // The whole layout is draggable, so a press that reached the window would have moved it along
    // with the pointer.
    EXPECT_EQ(wnd->GetBackend()->frame(), frame);
}

// Control+A and Control+X empty the first edit, then Control+V in the second must bring the text
// back. The keys are sent straight to the window handles, so it does not matter which window has
// the desktop's keyboard focus.
TEST(SdlWindow, TextCutInOneWindowIsPastedInAnotherThroughTheDesktopsClipboard)
{
    testsupport::XvfbDisplay xvfb;
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    platform::MessageQueue queue;
    const char* layout = R"(<Window size="240,60"><VerticalLayout><Edit name="edit" height="30"/></VerticalLayout></Window>)";
    LayoutWindow from(layout), to(layout);
    platform::WindowHandle handles[2];
    LayoutWindow* windows[2] = {&from, &to};
    for (int i = 0; i < 2; ++i) {
        windows[i]->SetBackendKind(kit::BackendKind::sdl);
        handles[i] = windows[i]->Create({}, L"剪贴板", kit::UI_WNDSTYLE_DIALOG, 0);
        ASSERT_TRUE(handles[i]) << testsupport::utf8(windows[i]->GetCreateError());
        windows[i]->ShowWindow(true);
        // Within each window the edit must have the focus to receive the keys.
        windows[i]->pm().SetFocus(windows[i]->find(L"edit"));
    }
    queue.dispatch_pending();
    kittest::type(handles[0], L"代理 127.0.0.1");
    platform::send_message(handles[0], kit::WM_KEYDOWN, 'A', kit::MK_CONTROL);
    platform::send_message(handles[0], kit::WM_KEYDOWN, 'X', kit::MK_CONTROL);
    EXPECT_TRUE(from.find(L"edit")->GetText().IsEmpty());
    platform::send_message(handles[1], kit::WM_KEYDOWN, 'V', kit::MK_CONTROL);
    EXPECT_EQ(testsupport::utf8(to.find(L"edit")->GetText().str()), "代理 127.0.0.1");
}

// The test's display names a session bus that is not there, as a desktop
// names its own: a window on it launches no bus (which would fork the test
// process to run dbus-launch, found on $PATH).
TEST(SdlWindow, OnTheTestsOwnDisplayAWindowLaunchesNoSessionBus)
{
    testsupport::TempDir dir;
    const std::string launched = dir.file("launched");
    ASSERT_TRUE(testsupport::write_file(dir.file("dbus-launch"), "#!/bin/sh\ntouch '" + launched + "'\nexit 1\n"));
    std::filesystem::permissions(dir.file("dbus-launch"), std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The directory comes first on the path, so the script is found before an installed
    // dbus-launch. It is in place before the display and the window are created.
    testsupport::ScopedEnv on_path("PATH", dir.path() + ":" + (path ? path : "/usr/bin:/bin"));

    testsupport::XvfbDisplay xvfb;
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    platform::MessageQueue queue;
    LayoutWindow wnd(kLightLayout);
    wnd.SetBackendKind(kit::BackendKind::sdl);
    ASSERT_TRUE(wnd.Create({}, L"会话总线", kit::UI_WNDSTYLE_DIALOG, 0)) << testsupport::utf8(wnd.GetCreateError());
    wnd.ShowWindow(true);
    queue.dispatch_pending();
    // The marker is looked for only after the window has been created, shown and dispatched, so a
    // launch in those steps would have left it.
    EXPECT_FALSE(std::filesystem::exists(launched)) << "the window launched a session bus";
}

} // namespace

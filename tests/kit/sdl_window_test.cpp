// The real window: the SDL2 backend on an Xvfb display started by the
// test, driven by real input events (XTest) and checked on screen.
#include "layout_window.h"
#include "xvfb_display.h"

#include "kit/button.h"
#include "kit/sdl_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

using kittest::LayoutWindow;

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

// Runs the thread's loop until `done` holds or `limit` passes.
bool run_until(platform::MessageQueue& queue, const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        queue.dispatch_pending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(SdlWindow, ShowsTheLayoutTakesARealClickAndDrags)
{
    kittest::XvfbDisplay xvfb;
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    platform::MessageQueue queue;
    LayoutWindow wnd(kLayout);
    wnd.SetBackendKind(kit::BackendKind::sdl);
    platform::WindowHandle h = wnd.Create({}, L"真实窗口", kit::UI_WNDSTYLE_DIALOG, 0);
    ASSERT_TRUE(h) << std::string(wnd.GetCreateError().begin(), wnd.GetCreateError().end());
    wnd.CenterWindow();
    wnd.ShowWindow(true);
    kit::Rect frame = wnd.GetBackend()->frame();
    EXPECT_EQ(frame, (kit::Rect{392, 324, 632, 444}));

    kittest::XScreen x;
    ASSERT_TRUE(x.ok());
    // The picture reaches the screen.
    ASSERT_TRUE(run_until(queue, [&] { return x.pixel(frame.left + 20, frame.top + 20) == 0xff0000; }));
    EXPECT_EQ(x.pixel(frame.left + 120, frame.top + 60), 0x00ff00u);  // the button
    EXPECT_NE(x.pixel(frame.left, frame.top), 0xff0000u);            // cut off by the rounded shape

    // A real click on the button, each step seen by the window before the next.
    auto* go = wnd.find<kit::CButtonUI>(L"go");
    x.move_pointer(10, 10);
    x.move_pointer(frame.left + 120, frame.top + 60);
    ASSERT_TRUE(run_until(queue, [&] { return go->IsHot(); }));
    x.button(true);
    ASSERT_TRUE(run_until(queue, [&] { return go->IsPushed(); }));
    x.button(false);
    ASSERT_TRUE(run_until(queue, [&] {
        for (auto& [type, name] : wnd.notes)
            if (type == kit::NotifyClick && name == L"go")
                return true;
        return false;
    }));

    // Dragging the red area moves the window.
    x.move_pointer(frame.left + 20, frame.top + 100);
    run_until(queue, [] { return false; }, std::chrono::milliseconds(100));
    x.button(true);
    run_until(queue, [] { return false; }, std::chrono::milliseconds(100));
    x.move_pointer(frame.left + 60, frame.top + 80);
    run_until(queue, [&] { return wnd.GetBackend()->frame().left == frame.left + 40; });
    x.button(false);
    kit::Rect moved = wnd.GetBackend()->frame();
    EXPECT_EQ(moved.left, frame.left + 40);
    EXPECT_EQ(moved.top, frame.top - 20);
    EXPECT_TRUE(run_until(queue, [&] { return x.pixel(moved.left + 20, moved.top + 20) == 0xff0000; }));
}

} // namespace

#include "kit/control.h"
#include "kit/paint_manager.h"
#include "kit/window_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

namespace {

// A paint manager belongs to the thread that made it, its window's UI
// thread; the other kit tests use every part of it from that thread.
class PaintManagerThreadDeathTest : public testing::Test {
protected:
    // The child re-runs the test instead of forking a process with threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(PaintManagerThreadDeathTest, EntryPointsAbortNamingThemselvesOnAnotherThread)
{
    struct Case {
        const char* function;
        std::function<void(kit::CPaintManagerUI&, kit::CControlUI*)> call;
    };
    const Case cases[] = {
        {"Invalidate", [](kit::CPaintManagerUI& pm, kit::CControlUI*) { pm.Invalidate(kit::Rect{0, 0, 4, 4}); }},
        {"Paint", [](kit::CPaintManagerUI& pm, kit::CControlUI*) { pm.Paint(); }},
        {"MessageHandler",
         [](kit::CPaintManagerUI& pm, kit::CControlUI*) {
             kit::LResult result = 0;
             pm.MessageHandler(kit::WM_MOUSEMOVE, 0, kit::make_point_lparam(2, 2), result);
         }},
        {"SetTimer", [](kit::CPaintManagerUI& pm, kit::CControlUI* c) { pm.SetTimer(c, 1, 10); }},
        {"KillTimer", [](kit::CPaintManagerUI& pm, kit::CControlUI* c) { pm.KillTimer(c); }},
        {"SetFocus", [](kit::CPaintManagerUI& pm, kit::CControlUI*) { pm.SetFocus(nullptr); }},
        {"SendNotify", [](kit::CPaintManagerUI& pm, kit::CControlUI* c) { pm.SendNotify(c, kit::NotifyClick); }},
        {"AttachDialog", [](kit::CPaintManagerUI& pm, kit::CControlUI*) { pm.AttachDialog(new kit::CControlUI); }},
    };
    for (const Case& c : cases) {
        EXPECT_DEATH(
            {
                kit::CPaintManagerUI pm;
                pm.SetInitSize(kit::Size{8, 8});
                pm.AttachDialog(new kit::CControlUI);
                std::thread([&] { c.call(pm, pm.GetRoot()); }).join();
            },
            std::string(c.function) + ".* called on thread [0-9]+; it belongs to thread")
            << c.function;
    }
}

} // namespace

// Painting only what a frame step changes, in a real window on an Xvfb
// display of the test's own: the screen shows what a full repaint paints.
#include "background_window.h"
#include "gif_window.h"
#include "screen_shot.h"
#include "xvfb_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// Pixels of the screen that differ from the reference window's picture;
// the rounded corners, shaped away, show the desktop and are left out.
int differences(const uitest::ScreenShot& shot, uitest::BackgroundWindow& reference)
{
    constexpr int kCorner = 4;
    std::vector<std::uint32_t> picture = reference.picture();
    int differ = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            bool corner = (x < kCorner || x >= shot.width - kCorner) && (y < kCorner || y >= shot.height - kCorner);
            if (!corner)
                differ += shot.at(x, y) != (picture[static_cast<std::size_t>(y) * shot.width + x] & 0xffffffu);
        }
    return differ;
}

TEST(BackgroundRepaintOnXvfb, EveryFrameOfACycleOnTheScreenEqualsAFullRepaint)
{
    testsupport::XvfbDisplay xvfb;
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    uitest::ManualQueue q;
    uitest::BackgroundWindow changes(kit::BackendKind::sdl, false);
    uitest::BackgroundWindow whole(kit::BackendKind::headless, true);
    ASSERT_TRUE(changes.Create({}, L"background", kit::UI_WNDSTYLE_DIALOG, 0));
    ASSERT_TRUE(whole.Create({}, L"background", kit::UI_WNDSTYLE_DIALOG, 0));
    changes.ShowWindow(true);
    kit::Rect frame = changes.GetBackend()->frame();
    // The window is on the screen once it shows the first picture.
    uitest::ScreenShot shot;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        q.queue.dispatch_pending();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        shot = uitest::grab_screen(frame.left, frame.top, frame.width(), frame.height());
    } while ((shot.pixels.empty() || differences(shot, whole) != 0) && std::chrono::steady_clock::now() < deadline);
    ASSERT_FALSE(shot.pixels.empty());
    unsigned frames = changes.anim()->GetFrameCount();
    for (unsigned step = 0; step < frames + 2; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        ASSERT_EQ(changes.anim()->GetActiveFrame(), whole.anim()->GetActiveFrame());
        shot = uitest::grab_screen(frame.left, frame.top, frame.width(), frame.height());
        ASSERT_EQ(differences(shot, whole), 0);
        q.advance(40);
    }
}

} // namespace

// Painting only what a frame step changes must show what repainting the
// whole window shows, frame after frame.
#include "background_window.h"
#include "gif_window.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class BackgroundRepaint : public ::testing::Test {
protected:
    uitest::ManualQueue q;

    std::unique_ptr<uitest::BackgroundWindow> open(bool full_repaints)
    {
        auto wnd = std::make_unique<uitest::BackgroundWindow>(kit::BackendKind::headless, full_repaints);
        EXPECT_TRUE(wnd->Create({}, L"background", kit::UI_WNDSTYLE_DIALOG, 0));
        return wnd;
    }
};

TEST_F(BackgroundRepaint, EveryFrameOfACyclePaintedByItsChangesEqualsAFullRepaint)
{
    auto changes = open(false);
    auto whole = open(true);
    q.queue.dispatch_pending();
    ASSERT_TRUE(changes->anim()->IsPlaying());
    unsigned frames = changes->anim()->GetFrameCount();
    ASSERT_EQ(frames, 35u);
    int width = changes->pm().GetClientSize().cx;
    // Two cycles: the second one runs through the changes kept between the
    // last frame and the first.
    for (unsigned step = 0; step < 2 * frames + 2; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        ASSERT_EQ(changes->anim()->GetActiveFrame(), whole->anim()->GetActiveFrame());
        std::vector<std::uint32_t> painted = changes->picture(), reference = whole->picture();
        ASSERT_EQ(painted.size(), reference.size());
        std::size_t differ = 0, first = 0;
        for (std::size_t i = 0; i < painted.size(); ++i)
            if (painted[i] != reference[i] && differ++ == 0)
                first = i;
        ASSERT_EQ(differ, 0u) << "first at " << first % width << "," << first / width;
        // Now and then the text over the animation changes, so a paint of
        // the tree shows the animation's frame under it again.
        if (step % 5 == 3)
            for (auto* window : {changes.get(), whole.get()})
                window->news()->SetText(L"正在下载文件:" + std::to_wstring(step) + L"%");
        q.advance(40);
    }
    // Both repainted on every step, one only where the frame changed.
    EXPECT_LT(changes->headless()->last_dirty().height(), 360);
    EXPECT_EQ(whole->headless()->last_dirty().height(), 360);
}

} // namespace

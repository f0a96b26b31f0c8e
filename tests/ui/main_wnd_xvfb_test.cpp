// The real main window: the SDL2 backend on an Xvfb display the test
// starts itself. What reaches the screen must be what the window painted.
#include "test_text.h"
#include "main_wnd_fixture.h"
#include "screen_shot.h"
#include "x_screen.h"
#include "xvfb_display.h"

#include "kit/window_backend.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

bool close_to(std::uint32_t a, std::uint32_t b, int tolerance = 2)
{
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > tolerance)
            return false;
    return true;
}

// Pixels of the window (without its rounded corners) that differ from the
// picture the window painted.
int differences(uitest::TestMainWnd& wnd, const uitest::ScreenShot& shot)
{
    int differ = 0;
    for (int y = 3; y < shot.height - 3; ++y)
        for (int x = 3; x < shot.width - 3; ++x)
            differ += !close_to(shot.at(x, y), wnd.pm().GetPixel(x, y) & 0xffffff);
    return differ;
}

TEST(MainWindowOnXvfb, TheScreenShowsWhatTheWindowPaintsAndTheBackgroundMoves)
{
    testsupport::XvfbDisplay xvfb;
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    platform::MessageQueue queue;
    uitest::TestMainWnd wnd;
    wnd.SetBackendKind(kit::BackendKind::sdl);
    ASSERT_TRUE(wnd.Create({}, L"Qorvane软件下载工具", kit::UI_WNDSTYLE_DIALOG, 0))
        << testsupport::utf8(wnd.GetCreateError());
    wnd.CenterWindow();
    EXPECT_TRUE(wnd.SetIcon(102));
    wnd.SetStatusText(L"正在下载文件:42%");
    wnd.progress()->SetValue(42);
    wnd.ShowWindow(true);
    kit::Rect frame = wnd.GetBackend()->frame();
    ASSERT_EQ(frame.width(), 540);
    ASSERT_EQ(frame.height(), 360);
    EXPECT_EQ(frame.left, (1024 - 540) / 2);

    // The background is still (the window stops it at initialisation) until
    // the screen settles on the painted picture.
    uitest::ScreenShot still;
    ASSERT_TRUE(uitest::pump_until(queue, [&] {
        still = uitest::grab_screen(frame.left, frame.top, 540, 360);
        return !still.pixels.empty() && differences(wnd, still) == 0;
    })) << "the screen differs from the painted window in " << differences(wnd, still) << " pixels";
    still.save_png(std::filesystem::current_path() / "main_window_xvfb.png");

    // Played, the background changes on the screen.
    wnd.gif()->Play();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    uitest::pump_until(queue, [&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_GT(wnd.gif()->GetFrameIndex(), 3u);
    uitest::ScreenShot moving = uitest::grab_screen(frame.left, frame.top, 540, 360);
    int changed = 0;
    for (std::size_t i = 0; i < moving.pixels.size(); ++i)
        changed += !close_to(moving.pixels[i], still.pixels[i]);
    EXPECT_GT(changed, 1000);
}

// The main window, looking every few milliseconds for a modal window it
// opened; it notes the size of the first one and closes it.
class ModalWatchingWnd : public uitest::TestMainWnd {
public:
    static constexpr kit::WParam kWatchTimer = 0x5A11;

    ModalWatchingWnd() { SetBackendKind(kit::BackendKind::sdl); }
    void Watch() { platform::set_timer(GetHWND(), kWatchTimer, std::chrono::milliseconds(5)); }
    kit::LResult HandleCustomMessage(platform::MessageId msg, kit::WParam wParam, kit::LParam lParam,
                                     bool& handled) override
    {
        if (msg != platform::WM_TIMER || wParam != kWatchTimer)
            return TestMainWnd::HandleCustomMessage(msg, wParam, lParam, handled);
        handled = true;
        platform::WindowHandle modal = kit::CWindowWnd::GetActiveModal();
        if (modal && modal != GetHWND() && !opened) {
            kit::Rect frame;
            platform::send_message(modal, kit::WM_KIT_QUERY_FRAME, 0, reinterpret_cast<kit::LParam>(&frame));
            opened = kit::Size{frame.width(), frame.height()};
            platform::kill_timer(GetHWND(), kWatchTimer);
            platform::post_message(modal, platform::WM_CLOSE, 0, 0);
        }
        return 0;
    }
    std::optional<kit::Size> opened;
};

// F2 on the real keyboard reaches the kit as its F2 and opens the settings
// window over the idle main window.
TEST(MainWindowOnXvfb, F2OnTheKeyboardOpensTheSettingsWindow)
{
    testsupport::XvfbDisplay xvfb;
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    kittest::XScreen screen;
    ASSERT_TRUE(screen.ok());
    platform::MessageQueue queue;
    ModalWatchingWnd wnd;
    ASSERT_TRUE(wnd.Create({}, L"Qorvane软件下载工具", kit::UI_WNDSTYLE_DIALOG, 0))
        << testsupport::utf8(wnd.GetCreateError());
    wnd.CenterWindow();
    wnd.ShowWindow(true);
    kit::Rect frame = wnd.GetBackend()->frame();
    ASSERT_TRUE(wnd.find(L"SettingGlyphBtn")->IsVisible());

    // Keys go to the window under the pointer (no window manager).
    screen.move_pointer(frame.left + 200, frame.top + 150);
    auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    uitest::pump_until(queue, [&] { return std::chrono::steady_clock::now() > settle; });
    wnd.Watch();
    screen.key(XK_F2);
    ASSERT_TRUE(uitest::pump_until(queue, [&] { return wnd.opened.has_value(); })) << "no window opened";
    EXPECT_EQ(*wnd.opened, (kit::Size{324, 482}));
    EXPECT_EQ(std::count(wnd.notes.begin(), wnd.notes.end(),
                         std::make_pair(int(kit::NotifyClick), std::wstring(L"SettingGlyphBtn"))),
              1);
}

} // namespace

#pragma once

#include "gif_window.h"

#include "download/data_manager.h"
#include "download/download_notify.h"
#include "kit/button.h"
#include "kit/edit.h"
#include "kit/headless_backend.h"
#include "kit/label.h"
#include "kit/progress.h"
#include "platform/queue/window_registry.h"
#include "ui/main_wnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

// The main window on the headless backend, with what reached it recorded:
// notifications and download notifications (which it hands on, as the
// window does until the update flow takes them). Test thread only.
namespace uitest {

class TestMainWnd : public CMainWnd {
public:
    TestMainWnd() { SetBackendKind(kit::BackendKind::headless); }

    void Notify(kit::TNotifyUI& msg) override
    {
        notes.emplace_back(msg.nType, msg.pSender ? msg.pSender->GetName().str() : std::wstring());
        CMainWnd::Notify(msg);
    }
    kit::LResult HandleCustomMessage(platform::MessageId msg, kit::WParam wParam, kit::LParam lParam,
                                     bool& handled) override
    {
        if (msg == WM_DOWNLOAD_NOTIFY) {
            codes.push_back(wParam);
            if (on_notify)
                on_notify(*this, wParam);
        }
        kit::LResult result = CMainWnd::HandleCustomMessage(msg, wParam, lParam, handled);
        std::wstring now = status();
        if (statuses.empty() || statuses.back() != now)
            statuses.push_back(now);
        return result;
    }
    // The real box, with what it was asked to show recorded first. A test
    // answers it through on_message_box (or it stays open).
    int ShowMessageBox(std::wstring_view text, std::wstring_view caption) override
    {
        boxes.emplace_back(std::wstring(caption), std::wstring(text));
        if (on_message_box)
            on_message_box();
        return CMainWnd::ShowMessageBox(text, caption);
    }

    kit::CPaintManagerUI& pm() { return m_PaintManager; }
    kit::HeadlessBackend* headless() { return static_cast<kit::HeadlessBackend*>(GetBackend()); }
    template <class T = kit::CControlUI>
    T* find(std::wstring_view name)
    {
        return static_cast<T*>(m_PaintManager.FindControl(name));
    }
    kit::CGifAnimUI* gif() { return GifAnim; }
    void set_proxy(const ProxyInfo& p) { proxy = p; }
    bool is_green_starting() const { return green_starting; }
    bool is_enhanced_starting() const { return enhanced_starting; }
    std::wstring tooltip() { return UpdateNews ? UpdateNews->GetToolTip().str() : L"<none>"; }
    kit::CProgressUI* progress() { return UpdateProgress; }
    std::wstring status() { return UpdateNews ? UpdateNews->GetText().str() : L"<none>"; }
    std::size_t count(kit::WParam code) const { return std::count(codes.begin(), codes.end(), code); }

    std::vector<std::pair<int, std::wstring>> notes;
    std::vector<kit::WParam> codes;
    std::function<void(TestMainWnd&, kit::WParam)> on_notify;
    // Status texts as the flow's messages left them, each change once.
    std::vector<std::wstring> statuses;
    // Caption and text of every message box shown.
    std::vector<std::pair<std::wstring, std::wstring>> boxes;
    std::function<void()> on_message_box;
};

inline kit::Point centre(const kit::CControlUI* c)
{
    const kit::Rect& r = c->GetPos();
    return kit::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// A mouse click as the backend reports one.
inline void click(platform::WindowHandle w, int x, int y)
{
    platform::send_message(w, kit::WM_MOUSEMOVE, 0, kit::make_point_lparam(x, y));
    platform::send_message(w, kit::WM_LBUTTONDOWN, 0, kit::make_point_lparam(x, y));
    platform::send_message(w, kit::WM_LBUTTONUP, 0, kit::make_point_lparam(x, y));
}

// Waits (handling messages) until `done` holds or a few seconds passed.
inline bool pump_until(platform::MessageQueue& queue, const std::function<bool()>& done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        queue.dispatch_pending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace uitest

/*
 * Gives tests a window that runs without a display, takes its layout from a string and records
 * notifications, default keys and custom messages in the order they arrive. Each override records
 * first and then passes control to an optional hook or the base class, so a test can watch or
 * replace a reaction. The free functions below send input to a window handle as messages, and
 * centre turns a control's position into a point to aim at.
 */
#pragma once

#include "kit/control.h"
#include "kit/headless_backend.h"
#include "kit/window_impl_base.h"
#include "platform/queue/message_queue.h"
#include "platform/queue/window_registry.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

// A headless kit window built from layout text given by the test, with
// hooks that record what reaches the window.
namespace kittest {

using kit::LParam;
using kit::LResult;
using kit::WParam;

class LayoutWindow : public kit::WindowImplBase {
public:
    explicit LayoutWindow(std::string xml, bool close_destroys = true)
        : kit::WindowImplBase(close_destroys), xml_(std::move(xml))
    {
        // Chosen in the constructor so that it is in place before Create; headless() relies on it
        // for its cast.
        SetBackendKind(kit::BackendKind::headless);
    }

    std::wstring_view GetWindowClassName() const override { return L"LayoutWindow"; }
    std::wstring GetSkinFile() override { return L"test"; }
    std::optional<std::string> GetSkinXml() const override { return xml_; }

    void InitWindow() override
    {
        if (on_init)
            on_init(*this);
    }

    // A set key_result replaces the base handling completely; when it is empty the key goes on to
    // the kit.
    LResult ResponseDefaultKeyEvent(WParam key) override
    {
        keys.push_back(key);
        if (key_result)
            return key_result(key);
        return kit::WindowImplBase::ResponseDefaultKeyEvent(key);
    }

    LResult HandleCustomMessage(platform::MessageId msg, WParam wParam, LParam lParam, bool& handled) override
    {
        custom.push_back(msg);
        // Cleared before the hook runs, so a hook claims a message only by setting it to true.
        handled = false;
        if (on_custom)
            return on_custom(msg, wParam, lParam, handled);
        return 0;
    }

    kit::CControlUI* CreateControl(std::wstring_view name) override
    {
        return factory ? factory(name) : nullptr;
    }

    void Notify(kit::TNotifyUI& msg) override
    {
        // Copies the name, so the record stays valid after the sender is gone; a missing sender is
        // stored as an empty name.
        notes.emplace_back(msg.nType, msg.pSender ? msg.pSender->GetName().str() : std::wstring());
        kit::WindowImplBase::Notify(msg);
    }

    kit::CPaintManagerUI& pm() { return m_PaintManager; }
    kit::HeadlessBackend* headless() { return static_cast<kit::HeadlessBackend*>(GetBackend()); }
    template <class T = kit::CControlUI>
    T* find(std::wstring_view name)
    {
        // The cast is unchecked: T must be the control's real type or one of its bases.
        return static_cast<T*>(m_PaintManager.FindControl(name));
    }

    // Notifications seen by the window: (type, sender name).
    std::vector<std::pair<int, std::wstring>> notes;
    std::vector<WParam> keys;
    std::vector<platform::MessageId> custom;
    std::function<void(LayoutWindow&)> on_init;
    std::function<LResult(WParam)> key_result;
    std::function<LResult(platform::MessageId, WParam, LParam, bool&)> on_custom;
    std::function<kit::CControlUI*(std::wstring_view)> factory;

private:
    std::string xml_;
};

// Mouse and keyboard input as the backend would send it.
inline void move(platform::WindowHandle w, int x, int y)
{
    platform::send_message(w, kit::WM_MOUSEMOVE, 0, kit::make_point_lparam(x, y));
}
inline void press(platform::WindowHandle w, int x, int y)
{
    // Moves first, so that the control under the point is already hot when the button goes down.
    move(w, x, y);
    platform::send_message(w, kit::WM_LBUTTONDOWN, 0, kit::make_point_lparam(x, y));
}
inline void release(platform::WindowHandle w, int x, int y)
{
    platform::send_message(w, kit::WM_LBUTTONUP, 0, kit::make_point_lparam(x, y));
}
inline void click(platform::WindowHandle w, int x, int y)
{
    press(w, x, y);
    release(w, x, y);
}
// Sends key down only, with neither a character nor a key up; use type for text.
inline void key(platform::WindowHandle w, WParam vk)
{
    platform::send_message(w, kit::WM_KEYDOWN, vk, 0);
}
inline void type(platform::WindowHandle w, const std::wstring& text)
{
    for (wchar_t c : text)
        platform::send_message(w, kit::WM_CHAR, static_cast<WParam>(c), 0);
}

// The centre of a control.
inline kit::Point centre(const kit::CControlUI* c)
{
    const kit::Rect& r = c->GetPos();
    // Whole-number division: a control at 0,0,100,40 gives (50,20).
    return kit::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

} // namespace kittest

#pragma once

#include "kit/window_backend.h"
#include "kit/window_messages.h"
#include "platform/queue/messages.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// A top-level window: a platform window handle whose procedure is this
// object's HandleMessage, shown by a window backend. Owned by whoever
// created it (it is not deleted by closing); it must be used and destroyed
// on the thread that created it, which needs a platform::MessageQueue, and
// before that queue ends (a real window's display watch belongs to it).
namespace kit {

inline constexpr int CW_USEDEFAULT = INT_MIN;

// Window styles; only WS_VISIBLE changes anything here (the kit's windows
// have no system frame).
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000;
inline constexpr std::uint32_t WS_POPUP = 0x80000000;
inline constexpr std::uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr std::uint32_t WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr std::uint32_t UI_WNDSTYLE_FRAME = WS_VISIBLE | WS_OVERLAPPEDWINDOW;
inline constexpr std::uint32_t UI_WNDSTYLE_DIALOG = WS_VISIBLE | WS_POPUP;

class CWindowWnd {
public:
    CWindowWnd();
    virtual ~CWindowWnd();
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    platform::WindowHandle GetHWND() const { return m_hWnd; }
    operator platform::WindowHandle() const { return m_hWnd; }

    virtual std::wstring_view GetWindowClassName() const = 0;

    // Creates the window. CW_USEDEFAULT for the size takes the layout's
    // size; for the position, the screen's corner (CenterWindow moves it).
    // Returns the handle, or an empty one (see GetCreateError).
    platform::WindowHandle Create(platform::WindowHandle parent, std::wstring_view title, std::uint32_t style,
                                  std::uint32_t ex_style, int x = CW_USEDEFAULT, int y = CW_USEDEFAULT,
                                  int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT);
    const std::wstring& GetCreateError() const { return m_createError; }

    void ShowWindow(bool show = true);
    // Shows the window and runs a modal loop on the thread's queue until the
    // window is destroyed (or closed, for one that hides on close); the
    // parent takes no input meanwhile. Returns the code given to Close.
    int ShowModal();
    // Asks the window to close (WM_CLOSE with `result`, posted).
    void Close(int result = IDOK);
    // Centres the window over its parent, or on the screen.
    void CenterWindow();
    // Sets the window icon from the PNG resource `resource_id` (type "PNG"
    // or "ICON"); false when there is none.
    bool SetIcon(unsigned resource_id);

    platform::LResult SendMessage(platform::MessageId msg, platform::WParam wParam = 0, platform::LParam lParam = 0);
    bool PostMessage(platform::MessageId msg, platform::WParam wParam = 0, platform::LParam lParam = 0);

    // Which backend this window uses; set before Create.
    void SetBackendKind(BackendKind kind) { m_backendKind = kind; }
    BackendKind GetBackendKind() const { return m_backendKind; }
    WindowBackend* GetBackend() const { return m_backend.get(); }
    platform::WindowHandle GetParent() const { return m_hWndParent; }

    // The innermost window of this thread that is in ShowModal, if any.
    static platform::WindowHandle GetActiveModal();

protected:
    // The window's procedure; the base implements the default handling
    // (close, destroy, system commands). Overrides call it for what they
    // leave.
    virtual platform::LResult HandleMessage(platform::MessageId msg, platform::WParam wParam, platform::LParam lParam);
    // After WM_DESTROY, when the window is gone.
    virtual void OnFinalMessage(platform::WindowHandle window);
    // Client size the window asks for at creation (the layout's).
    virtual Size GetInitialSize() const { return Size{400, 300}; }
    virtual Size GetRoundCorner() const { return Size{}; }
    // Whether the window asks for a shadow around it at creation.
    virtual bool WantsShadow() const { return false; }
    // Called after the native window exists.
    virtual void OnBackendReady() {}
    // Called at WM_DESTROY just before the native window goes.
    virtual void OnBackendGone() {}
    // Destroys the window now (WM_DESTROY is delivered first).
    void DestroyNow();
    void SetCreateError(std::wstring error) { m_createError = std::move(error); }

    platform::WindowHandle m_hWnd;
    bool m_bCloseDestroys = true;

private:
    platform::LResult Dispatch(platform::MessageId msg, platform::WParam wParam, platform::LParam lParam);

    platform::WindowHandle m_hWndParent;
    std::unique_ptr<WindowBackend> m_backend;
    BackendKind m_backendKind;
    std::wstring m_createError;
    int m_modalResult = IDCANCEL;
    bool m_closed = false;
    bool m_dying = false;
    std::shared_ptr<CWindowWnd*> m_self;  // cleared when the object goes
};

// A private message: lParam points at a Rect that the window fills with its
// frame on the screen (sent on the window's own thread only).
inline constexpr platform::MessageId WM_KIT_QUERY_FRAME = 0xC4A2;

} // namespace kit

/*
 * Binds the manager to a window and turns each window message into a call on its input, paint,
 * timer or notification code. MessageHandler returns true for what it consumes and false for
 * messages it doesn't know, while timers and enabled key input pass on their handler's answer.
 * Init and SetClientSize leave the layout marked stale for a later paint.
 */
#include "kit/paint_manager.h"

#include "kit/control.h"
#include "kit/window_messages.h"
#include "platform/queue/window_registry.h"

// The paint manager's lifetime, its window, and the routing of the window's
// messages to input, painting, timers and notifications.
namespace kit {

CPaintManagerUI::CPaintManagerUI() = default;

CPaintManagerUI::~CPaintManagerUI()
{
    m_threadChecker.check();
    for (const TimerEntry& t : m_timers)
        platform::kill_timer(m_hWnd, t.platform_id);
    // Emptied before the tree goes, so controls reaped below find no timer entries left.
    m_timers.clear();
    if (m_tooltipTimer)
        platform::kill_timer(m_hWnd, m_tooltipTimer);
    // The tree goes while the manager is whole; controls reap themselves.
    m_pRoot.reset();
}

void CPaintManagerUI::Init(platform::WindowHandle window, WindowBackend* backend)
{
    m_threadChecker.check();
    m_hWnd = window;
    // The frame pointer is borrowed from the old backend, so it must not outlive the switch.
    if (backend != m_backend)
        m_backendFrame = nullptr;
    m_backend = backend;
    // A size set earlier is kept; only a zero size takes the layout's initial one.
    if (m_szClient == Size{})
        m_szClient = m_szInit;
    m_bUpdateNeeded = true;
    Invalidate(Rect{0, 0, m_szClient.cx, m_szClient.cy});
}

void CPaintManagerUI::SetClientSize(Size size)
{
    if (size == m_szClient)
        return;
    m_szClient = size;
    // Both pictures have the old size.
    m_frame.reset();
    m_backendFrame = nullptr;
    NeedUpdate();
}

bool CPaintManagerUI::MessageHandler(platform::MessageId msg, WParam wParam, LParam lParam, LResult& result)
{
    m_threadChecker.check();
    result = 0;
    Point pt{x_from_lparam(lParam), y_from_lparam(lParam)};
    switch (msg) {
    case WM_KIT_PAINT:
        m_bPaintPosted = false;
        Paint();
        return true;
    case WM_PAINT:
        Invalidate(Rect{0, 0, m_szClient.cx, m_szClient.cy});
        Paint();
        return true;
    case WM_KIT_ASYNC_NOTIFY:
        DeliverAsyncNotifications();
        return true;
    case platform::WM_TIMER:
        return OnTimer(wParam);
    case WM_SIZE:
        // Width is the low word, height the high one: 0x02580320 gives 800 by 600.
        SetClientSize(Size{static_cast<int>(lParam & 0xffff), static_cast<int>((lParam >> 16) & 0xffff)});
        return true;
    case WM_ENABLE:
        m_bInputEnabled = wParam != 0;
        if (!m_bInputEnabled) {
            // Forgets a press begun before disabling, as its button-up will be ignored.
            m_pEventClick = nullptr;
            OnMouseLeave();
        }
        return true;
    case WM_MOUSEMOVE:
        if (m_bInputEnabled)
            OnMouseMove(pt);
        return true;
    case WM_MOUSELEAVE:
        OnMouseLeave();
        return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (m_bInputEnabled)
            OnButtonDown(pt, msg == WM_LBUTTONDBLCLK, static_cast<std::uint16_t>(wParam));
        return true;
    case WM_LBUTTONUP:
        if (m_bInputEnabled)
            OnButtonUp(pt);
        return true;
    case WM_KEYDOWN:
        // While disabled, keys count as handled and go nowhere.
        return m_bInputEnabled ? OnKeyDown(wParam, static_cast<std::uint16_t>(lParam)) : true;
    case WM_CHAR:
        return m_bInputEnabled ? OnChar(wParam) : true;
    default:
        return false;
    }
}

} // namespace kit

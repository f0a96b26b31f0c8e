/*
 * Turns pointer positions and keys into events for single controls. The pointer is matched to a
 * control by FindControl, while keys go to the focused control. m_pEventHover, m_pEventClick and
 * m_pToolTipControl carry the state from one message to the next, and they are updated before the
 * event that reports the change, because a handler may call back into the manager or reap
 * controls.
 */
#include "kit/paint_manager.h"

#include "kit/control.h"
#include "kit/paint_manager_time.h"
#include "kit/window_backend.h"
#include "kit/window_messages.h"
#include "platform/queue/window_registry.h"

#include <chrono>
#include <vector>

// The paint manager's input: hover, press and release, keys and characters
// routed to controls; drag areas; tooltips following the pointer.
namespace kit {

void CPaintManagerUI::SendEvent(CControlUI* control, int type, Point pt, wchar_t key, WParam wParam, LParam lParam,
                                std::uint16_t key_state)
{
    if (!control)
        return;
    TEventUI event;
    event.Type = type;
    event.pSender = control;
    event.dwTimestamp = event_time_ms();
    event.ptMouse = pt;
    event.chKey = key;
    event.wParam = wParam;
    event.lParam = lParam;
    // Only the shift and control flags reach the control; other bits of the word, such as the
    // mouse buttons, are dropped.
    event.wKeyState = key_state & (MK_SHIFT | MK_CONTROL);
    control->DoEvent(event);
}

std::wstring CPaintManagerUI::GetClipboardText() const
{
    return m_backend ? m_backend->clipboard_text() : std::wstring();
}

void CPaintManagerUI::SetClipboardText(const std::wstring& text)
{
    if (m_backend)
        m_backend->set_clipboard_text(text);
}

CControlUI* CPaintManagerUI::InputTarget(Point pt) const
{
    return FindControl(pt);
}

bool CPaintManagerUI::IsDragArea(Point pt) const
{
    CControlUI* hit = FindControl(pt);
    // Walks from the hit control towards the root, and the nearest control that is interactive or
    // draggable decides. Interactive is tested first, so a control that is both does not drag the
    // window. The caption band counts only if none decides.
    for (CControlUI* c = hit; c; c = c->GetParent()) {
        if (c->IsInteractive())
            return false;
        if (c->IsDraggable())
            return true;
    }
    const Margins& cap = m_rcCaption;
    // Top and bottom are both measured from the window's top, left and right from their own sides.
    // With a width of 800 and a caption of 10,0,100,30, x from 10 to 699 and y from 0 to 29 drag.
    if (cap.bottom > cap.top)
        return pt.x >= cap.left && pt.x < m_szClient.cx - cap.right && pt.y >= cap.top && pt.y < cap.bottom;
    return false;
}

void CPaintManagerUI::OnMouseMove(Point pt)
{
    bool moved = !(pt == m_ptLastMouse);
    m_ptLastMouse = pt;
    // A pressed control gets every move, even outside its bounds, so it can follow a drag. The
    // branch for an unchanged hover leaves out moves during a press, or the pressed control would
    // get them twice.
    if (m_pEventClick) {
        SendEvent(m_pEventClick, EventMouseMove, pt);
    }
    CControlUI* hover = InputTarget(pt);
    if (hover != m_pEventHover) {
        CControlUI* old = m_pEventHover;
        m_pEventHover = hover;
        if (old)
            SendEvent(old, EventMouseLeave, pt);
        // The leave handler may have reaped the new control, which sets m_pEventHover to null.
        if (hover && m_pEventHover == hover)
            SendEvent(hover, EventMouseEnter, pt);
    } else if (hover && !m_pEventClick) {
        SendEvent(hover, EventMouseMove, pt);
    }
    // Real movement restarts the delay; a repeated message at the same point over the same control
    // leaves a waiting or shown tooltip alone.
    if (moved || hover != m_pToolTipControl) {
        HideToolTip();
        if (hover && !hover->GetToolTip().IsEmpty() && m_hWnd) {
            m_pToolTipControl = hover;
            m_tooltipTimer = NextTimerId();
            if (!platform::set_timer(m_hWnd, m_tooltipTimer, std::chrono::milliseconds(kToolTipDelayMs)))
                m_tooltipTimer = 0;
        }
    }
}

void CPaintManagerUI::OnMouseLeave()
{
    HideToolTip();
    if (m_pEventHover) {
        CControlUI* old = m_pEventHover;
        m_pEventHover = nullptr;
        SendEvent(old, EventMouseLeave, m_ptLastMouse);
    }
}

void CPaintManagerUI::HideToolTip()
{
    if (m_tooltipTimer) {
        platform::kill_timer(m_hWnd, m_tooltipTimer);
        m_tooltipTimer = 0;
    }
    m_pToolTipControl = nullptr;
    // Without shown text there is nothing to erase, so no repaint is asked for.
    if (!m_tooltipText.empty()) {
        m_tooltipText.clear();
        Invalidate(Rect{0, 0, m_szClient.cx, m_szClient.cy});
    }
}

void CPaintManagerUI::OnButtonDown(Point pt, bool double_click, std::uint16_t key_state)
{
    m_ptLastMouse = pt;
    HideToolTip();
    CControlUI* target = InputTarget(pt);
    if (!target || !target->IsEnabled())
        return;
    // The focus moves before the press is sent, so the previous control hears of its loss first.
    if (target->IsFocusable())
        SetFocus(target);
    m_pEventClick = target;
    SendEvent(target, double_click ? EventDoubleClick : EventButtonDown, pt, 0, 0, 0, key_state);
}

void CPaintManagerUI::OnButtonUp(Point pt)
{
    m_ptLastMouse = pt;
    // The release goes to the control that took the press, wherever the pointer is now; the point
    // passed along lets it tell inside from outside.
    CControlUI* target = m_pEventClick;
    m_pEventClick = nullptr;
    if (target)
        SendEvent(target, EventButtonUp, pt);
}

bool CPaintManagerUI::OnKeyDown(WParam key, std::uint16_t key_state)
{
    // Tab is consumed here and works without a focused control; other keys need one, and are
    // otherwise reported as unhandled.
    if (key == VK_TAB) {
        MoveFocus(true);
        return true;
    }
    if (!m_pFocus)
        return false;
    SendEvent(m_pFocus, EventKeyDown, {}, static_cast<wchar_t>(key), key, 0, key_state);
    return true;
}

bool CPaintManagerUI::OnChar(WParam ch)
{
    if (!m_pFocus)
        return false;
    SendEvent(m_pFocus, EventChar, {}, static_cast<wchar_t>(ch), ch);
    return true;
}

} // namespace kit

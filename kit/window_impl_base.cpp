/*
 * Connects a window's messages to its paint manager and its backend. Creation builds a control
 * tree from the layout and registers this object as a notifier, so clicks on controls come back
 * through Notify to OnClick. Messages then pass through a chain of handlers in which the first to
 * claim one ends its journey. Dragging is done here by moving the backend's window, using the
 * positions stored at the button press.
 */
#include "kit/window_impl_base.h"

#include "kit/control.h"
#include "platform/queue/window_registry.h"

namespace kit {

WindowImplBase::WindowImplBase(bool close_destroys)
{
    m_bCloseDestroys = close_destroys;
}

WindowImplBase::~WindowImplBase()
{
    // Destroy the window while the paint manager and the derived hooks'
    // data still exist.
    DestroyNow();
}

CControlUI* WindowImplBase::CreateControl(std::wstring_view)
{
    return nullptr;
}

LResult WindowImplBase::ResponseDefaultKeyEvent(WParam key)
{
    if (key == VK_ESCAPE) {
        Close(IDCANCEL);
        return 1;
    }
    return 0;
}

LResult WindowImplBase::HandleCustomMessage(platform::MessageId, WParam, LParam, bool& handled)
{
    handled = false;
    return 0;
}

void WindowImplBase::Notify(TNotifyUI& msg)
{
    if (msg.nType == NotifyClick)
        OnClick(msg);
}

void WindowImplBase::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender)
        return;
    const std::wstring& name = msg.pSender->GetName().str();
    if (name == L"closebtn")
        Close(IDOK);
    else if (name == L"minbtn")
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    else if (name == L"maxbtn")
        SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    else if (name == L"restorebtn")
        SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
}

LResult WindowImplBase::OnCreate()
{
    m_PaintManager.Init(m_hWnd, nullptr);
    CDialogBuilder builder;
    std::wstring error;
    CControlUI* root = nullptr;
    // Text from GetSkinXml takes precedence; GetSkinFile is then only passed along as the name.
    if (std::optional<std::string> xml = GetSkinXml())
        root = builder.CreateFromText(GetSkinFile(), *xml, this, &m_PaintManager, error);
    else
        root = builder.Create(GetSkinFile(), GetResourceType(), this, &m_PaintManager, error);
    if (!root) {
        // A failed layout leaves nothing attached, and InitWindow does not run.
        SetCreateError(error);
        return -1;
    }
    // InitWindow comes last because derived windows look up controls there, which needs the
    // attached tree.
    m_PaintManager.SetClientSize(m_PaintManager.GetInitSize());
    m_PaintManager.AttachDialog(root);
    m_PaintManager.AddNotifier(this);
    InitWindow();
    return 0;
}

void WindowImplBase::OnBackendReady()
{
    m_PaintManager.Init(m_hWnd, GetBackend());
    // The edge line stands in for a shadow that was wanted but that the backend does not cast.
    m_PaintManager.SetEdgeLine(m_bShadow && !GetBackend()->casts_shadow());
}

void WindowImplBase::OnBackendGone()
{
    m_PaintManager.DetachBackend();
}

void WindowImplBase::EnableShadow(bool enable)
{
    m_bShadow = enable;
    // Before a backend exists only the flag is kept, and OnBackendReady applies it.
    if (WindowBackend* backend = GetBackend())
        m_PaintManager.SetEdgeLine(enable && !backend->casts_shadow());
}

// Returns true when the message was used for dragging, which keeps it from the paint manager and
// the custom hook.
bool WindowImplBase::HandleDrag(platform::MessageId msg, LParam lParam)
{
    WindowBackend* backend = GetBackend();
    if (!backend)
        return false;
    Point pt{x_from_lparam(lParam), y_from_lparam(lParam)};
    switch (msg) {
    case WM_LBUTTONDOWN:
        if (!m_PaintManager.IsInputEnabled() || !m_PaintManager.IsDragArea(pt))
            return false;
        m_bDragging = true;
        // Screen coordinates are needed here, since client coordinates shift as the window moves
        // under the pointer.
        m_ptDragPointer = backend->pointer_on_screen();
        m_ptDragOrigin = Point{backend->frame().left, backend->frame().top};
        return true;
    case WM_MOUSEMOVE:
        if (!m_bDragging)
            return false;
        FollowDrag(*backend);
        return true;
    case WM_LBUTTONUP:
        if (!m_bDragging)
            return false;
        // The release may come from a place no motion reported.
        FollowDrag(*backend);
        m_bDragging = false;
        return true;
    case WM_LBUTTONDBLCLK:
        if (!m_PaintManager.IsInputEnabled() || !m_PaintManager.IsDragArea(pt))
            return false;
        // A double click on the caption is a non-client message, as on Windows.
        SendMessage(WM_NCLBUTTONDBLCLK, static_cast<WParam>(HTCAPTION), lParam);
        return true;
    default:
        return false;
    }
}

// Works from the press rather than the previous motion, so errors cannot add up. With the window
// at (100, 50), a press at (130, 60) and the pointer now at (150, 75), the target is (120, 65).
void WindowImplBase::FollowDrag(WindowBackend& backend)
{
    Point now = backend.pointer_on_screen();
    Point to{m_ptDragOrigin.x + now.x - m_ptDragPointer.x, m_ptDragOrigin.y + now.y - m_ptDragPointer.y};
    Rect frame = backend.frame();
    if (to.x != frame.left || to.y != frame.top)
        backend.move_to(to);
}

LResult WindowImplBase::HandleMessage(platform::MessageId msg, WParam wParam, LParam lParam)
{
    if (msg == WM_CREATE)
        return OnCreate();
    if (msg == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE) && m_PaintManager.IsInputEnabled()) {
        // A zero result lets the key continue down the chain, as Enter does by default.
        if (LResult consumed = ResponseDefaultKeyEvent(wParam))
            return consumed;
    }
    if (HandleDrag(msg, lParam))
        return 0;
    LResult result = 0;
    if (m_PaintManager.MessageHandler(msg, wParam, lParam, result))
        return result;
    bool handled = false;
    result = HandleCustomMessage(msg, wParam, lParam, handled);
    if (handled)
        return result;
    if (msg == WM_NCHITTEST) {
        Point pt{x_from_lparam(lParam), y_from_lparam(lParam)};
        return m_PaintManager.IsDragArea(pt) ? HTCAPTION : HTCLIENT;
    }
    return CWindowWnd::HandleMessage(msg, wParam, lParam);
}

} // namespace kit

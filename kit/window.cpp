/*
 * Runs a top-level window from creation through an optional modal loop to its destruction, on the
 * thread's message queue. Messages enter through the procedure registered in Create and pass to
 * Dispatch, which answers two private ones itself and hands the rest to the virtual HandleMessage.
 * The backend lives from Create until WM_DESTROY, so the other methods test it before use. The
 * cell behind m_self holds the object's address until the destructor empties it; the procedure and
 * ShowModal read it to learn whether the object still exists.
 */
#include "kit/window.h"

#include "kit/font_warm_up.h"
#include "kit/image_decode.h"
#include "kit/paint_manager.h"
#include "kit/resource_store.h"
#include "platform/queue/message_queue.h"
#include "platform/queue/window_registry.h"

#include <algorithm>
#include <vector>

namespace kit {
namespace {

// The windows of this thread that are in ShowModal, innermost last.
std::vector<platform::WindowHandle>& modal_stack()
{
    thread_local std::vector<platform::WindowHandle> stack;
    return stack;
}

} // namespace

CWindowWnd::CWindowWnd() : m_backendKind(default_backend_kind()), m_self(std::make_shared<CWindowWnd*>(this)) {}

// The cell is emptied before destroy_window, so the WM_DESTROY sent from here never reaches
// Dispatch: OnBackendGone and OnFinalMessage do not run, and the backend goes with the member that
// owns it.
CWindowWnd::~CWindowWnd()
{
    // Messages that still arrive while the window goes find no object.
    *m_self = nullptr;
    m_dying = true;
    if (m_hWnd && platform::is_window(m_hWnd))
        platform::destroy_window(m_hWnd);
}

platform::WindowHandle CWindowWnd::GetActiveModal()
{
    return modal_stack().empty() ? platform::WindowHandle{} : modal_stack().back();
}

platform::WindowHandle CWindowWnd::Create(platform::WindowHandle parent, std::wstring_view title, std::uint32_t style,
                                          std::uint32_t, int x, int y, int cx, int cy)
{
    if (m_hWnd) {
        m_createError = L"窗口已经创建";
        return {};
    }
    // Fontconfig starts reading while the layout is built and the backend
    // starts up, instead of when the first text is painted.
    start_font_map();
    m_hWndParent = parent;
    m_closed = false;
    // The procedure captures the cell, not `this`, because it may be called after the object has
    // gone; it then answers 0.
    std::shared_ptr<CWindowWnd*> self = m_self;
    m_hWnd = platform::register_window(
        [self](platform::WindowHandle, platform::MessageId msg, platform::WParam w, platform::LParam l) -> platform::LResult {
            CWindowWnd* wnd = *self;
            return wnd ? wnd->Dispatch(msg, w, l) : 0;
        });
    if (!m_hWnd) {
        m_createError = L"此线程没有消息队列，无法创建窗口";
        return {};
    }
    m_backend = make_backend(m_backendKind);
    // WM_CREATE runs with a backend object but no native window yet. A negative answer abandons
    // creation, keeping any text the handler gave SetCreateError. GetInitialSize is asked only
    // afterwards, so the handler can prepare what the size depends on.
    if (SendMessage(WM_CREATE, 0, 0) < 0) {
        if (m_createError.empty())
            m_createError = L"窗口初始化失败";
        DestroyNow();
        return {};
    }
    Size size = GetInitialSize();
    if (cx != CW_USEDEFAULT && cx > 0)
        size.cx = cx;
    if (cy != CW_USEDEFAULT && cy > 0)
        size.cy = cy;
    Rect screen = m_backend->screen();
    int left = x == CW_USEDEFAULT ? screen.left : x;
    int top = y == CW_USEDEFAULT ? screen.top : y;
    BackendWindowSpec spec;
    spec.window = m_hWnd;
    spec.title = std::wstring(title);
    spec.frame = Rect{left, top, left + size.cx, top + size.cy};
    spec.round_corner = GetRoundCorner();
    spec.shadow = WantsShadow();
    spec.visible = (style & WS_VISIBLE) != 0;
    std::wstring error;
    if (!m_backend->create(spec, error)) {
        m_createError = error;
        DestroyNow();
        return {};
    }
    // Height goes above the low 16 bits and width into them: 400 by 300 gives (300 << 16) | 400 =
    // 19661200. A width over 65535 would spill into the height.
    SendMessage(WM_SIZE, 0, (static_cast<platform::LParam>(size.cy) << 16) | size.cx);
    OnBackendReady();
    return m_hWnd;
}

void CWindowWnd::DestroyNow()
{
    // Nothing here clears m_hWnd when the window goes, so is_window is what prevents a second
    // destroy.
    if (m_hWnd && platform::is_window(m_hWnd))
        platform::destroy_window(m_hWnd);
}

void CWindowWnd::ShowWindow(bool show)
{
    if (m_backend)
        m_backend->show(show);
    if (show && m_hWnd)
        PostMessage(WM_PAINT);
}

int CWindowWnd::ShowModal()
{
    platform::MessageQueue* queue = platform::MessageQueue::current();
    if (!queue || !m_hWnd || !platform::is_window(m_hWnd))
        return -1;
    // Copied to locals because the object may be deleted while the loop runs.
    platform::WindowHandle me = m_hWnd;
    platform::WindowHandle parent = m_hWndParent;
    if (parent)
        platform::send_message(parent, WM_ENABLE, 0, 0);
    // A window that hides on close leaves this set, which would end the next modal loop at once.
    m_closed = false;
    ShowWindow(true);
    modal_stack().push_back(me);
    // `this` may not be touched once the window is gone only if its owner
    // deleted it inside the loop; the flag is read through the window's life.
    std::shared_ptr<CWindowWnd*> self = m_self;
    queue->run_modal_loop([me, self] {
        CWindowWnd* wnd = *self;
        return platform::is_window(me) && wnd && !wnd->m_closed;
    });
    auto& stack = modal_stack();
    stack.erase(std::remove(stack.begin(), stack.end(), me), stack.end());
    if (parent && platform::is_window(parent))
        platform::send_message(parent, WM_ENABLE, 1, 0);
    // The cell is read again after the loop; a deleted object counts as cancelled.
    CWindowWnd* wnd = *self;
    return wnd ? wnd->m_modalResult : IDCANCEL;
}

void CWindowWnd::Close(int result)
{
    if (m_hWnd)
        platform::post_message(m_hWnd, platform::WM_CLOSE, static_cast<platform::WParam>(result), 0);
}

void CWindowWnd::CenterWindow()
{
    if (!m_backend)
        return;
    Rect area = m_backend->screen();
    if (m_hWndParent && platform::is_window(m_hWndParent)) {
        Rect parent_frame;
        // Sent, not posted, because lParam points at a local. A parent that leaves the rectangle
        // empty falls back to centring on the screen.
        platform::send_message(m_hWndParent, WM_KIT_QUERY_FRAME, 0, reinterpret_cast<platform::LParam>(&parent_frame));
        if (!parent_frame.empty())
            area = parent_frame;
    }
    Rect frame = m_backend->frame();
    Point corner{area.left + (area.width() - frame.width()) / 2, area.top + (area.height() - frame.height()) / 2};
    Rect screen = m_backend->screen();
    // A 400 wide frame over a 200 wide parent at x = 1700 gets 1700 - 100 = 1600; on a screen from
    // 0 to 1920 that becomes 1520. The inner max keeps the upper bound from falling below the
    // lower, which std::clamp requires, so an oversized frame starts at the screen's left edge.
    corner.x = std::clamp(corner.x, screen.left, std::max(screen.left, screen.right - frame.width()));
    corner.y = std::clamp(corner.y, screen.top, std::max(screen.top, screen.bottom - frame.height()));
    m_backend->move_to(corner);
}

bool CWindowWnd::SetIcon(unsigned resource_id)
{
    // Larger ids would wrap in the 16-bit cast below: 65537 would find resource 1.
    if (!m_backend || resource_id > 0xffff)
        return false;
    auto id = static_cast<std::uint16_t>(resource_id);
    ResourceStore* store = CPaintManagerUI::GetResourceDll();
    std::span<const std::uint8_t> bytes = store->find(id, L"ICON");
    if (bytes.empty())
        bytes = store->find(id, L"PNG");
    SurfacePtr icon = decode_png(bytes);
    if (!icon)
        return false;
    m_backend->set_icon(icon.get());
    return true;
}

platform::LResult CWindowWnd::SendMessage(platform::MessageId msg, platform::WParam wParam, platform::LParam lParam)
{
    return platform::send_message(m_hWnd, msg, wParam, lParam).value_or(0);
}

bool CWindowWnd::PostMessage(platform::MessageId msg, platform::WParam wParam, platform::LParam lParam)
{
    return platform::post_message(m_hWnd, msg, wParam, lParam);
}

platform::LResult CWindowWnd::Dispatch(platform::MessageId msg, platform::WParam wParam, platform::LParam lParam)
{
    if (m_dying)
        return 0;
    if (msg == WM_KIT_BACKEND_PUMP) {
        if (m_backend)
            m_backend->pump();
        return 0;
    }
    if (msg == WM_KIT_QUERY_FRAME) {
        if (lParam && m_backend)
            *reinterpret_cast<Rect*>(lParam) = m_backend->frame();
        return 0;
    }
    // On WM_DESTROY the handler and OnBackendGone still have the backend; OnFinalMessage comes
    // after its release. No member is touched after that call, hence the copied handle and local
    // result.
    platform::LResult result = HandleMessage(msg, wParam, lParam);
    if (msg == platform::WM_DESTROY) {
        platform::WindowHandle gone = m_hWnd;
        OnBackendGone();
        m_backend.reset();
        OnFinalMessage(gone);
    }
    return result;
}

platform::LResult CWindowWnd::HandleMessage(platform::MessageId msg, platform::WParam wParam, platform::LParam)
{
    switch (msg) {
    case platform::WM_CLOSE:
        // Stored before the window is destroyed or hidden, since ShowModal returns it once its
        // loop ends.
        m_modalResult = static_cast<int>(wParam);
        if (m_bCloseDestroys) {
            DestroyNow();
        } else {
            ShowWindow(false);
            m_closed = true;
        }
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits are dropped before comparing, so 0xF063 is treated as 0xF060.
        switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
            if (m_backend)
                m_backend->minimize();
            return 0;
        case SC_RESTORE:
            if (m_backend)
                m_backend->restore();
            return 0;
        case SC_CLOSE:
            PostMessage(platform::WM_CLOSE, IDCANCEL, 0);
            return 0;
        default:
            // Skinned windows have a fixed size; maximising is not offered.
            return 0;
        }
    default:
        return 0;
    }
}

void CWindowWnd::OnFinalMessage(platform::WindowHandle) {}

} // namespace kit

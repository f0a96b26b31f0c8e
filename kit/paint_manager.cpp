#include "kit/paint_manager.h"

#include "kit/control.h"
#include "kit/option.h"
#include "kit/painter.h"
#include "kit/tooltip.h"
#include "kit/window_backend.h"
#include "kit/window_messages.h"
#include "kit/window_shadow.h"
#include "platform/queue/window_registry.h"

#include <algorithm>
#include <chrono>

namespace kit {
namespace {

// Platform timer ids of the kit: a tag in the upper bits and low 16 bits
// from 0xF000 up, far from the small ids applications choose (and compare
// by their low 16 bits).
constexpr WParam kTimerTag = 0x4B490000;
constexpr WParam kTimerLowFirst = 0xF000;
constexpr WParam kTimerLowCount = 0x0F00;

std::uint64_t now_ms()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

// ---------------------------------------------------------------- lifetime

CPaintManagerUI::CPaintManagerUI() = default;

CPaintManagerUI::~CPaintManagerUI()
{
    for (const TimerEntry& t : m_timers)
        platform::kill_timer(m_hWnd, t.platform_id);
    m_timers.clear();
    if (m_tooltipTimer)
        platform::kill_timer(m_hWnd, m_tooltipTimer);
    // The tree goes while the manager is whole; controls reap themselves.
    m_pRoot.reset();
}

void CPaintManagerUI::Init(platform::WindowHandle window, WindowBackend* backend)
{
    m_hWnd = window;
    m_backend = backend;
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
    m_frame.reset();
    NeedUpdate();
}

// ---------------------------------------------------------------- controls

bool CPaintManagerUI::AttachDialog(CControlUI* root)
{
    if (!root)
        return false;
    m_pFocus = m_pEventHover = m_pEventClick = nullptr;
    m_pRoot.reset(root);
    m_bInitialised = false;
    // Every control learns its manager first, then each is initialised, so
    // DoInit may look up any other control of the layout.
    root->SetManager(this, nullptr, false);
    root->ForEach([](CControlUI* c) { c->DoInit(); });
    m_bInitialised = true;
    if (m_pFocusNeeded) {
        CControlUI* wanted = m_pFocusNeeded;
        m_pFocusNeeded = nullptr;
        SetFocus(wanted);
    }
    NeedUpdate();
    return true;
}

void CPaintManagerUI::InitControl(CControlUI* control)
{
    if (m_bInitialised)
        control->DoInit();
}

void CPaintManagerUI::ReapControl(CControlUI* control)
{
    if (m_pFocus == control)
        m_pFocus = nullptr;
    if (m_pFocusNeeded == control)
        m_pFocusNeeded = nullptr;
    if (m_pEventHover == control)
        m_pEventHover = nullptr;
    if (m_pEventClick == control)
        m_pEventClick = nullptr;
    if (m_pToolTipControl == control)
        HideToolTip();
    KillTimer(control);
    std::erase_if(m_asyncNotify, [&](const TNotifyUI& n) { return n.pSender == control; });
}

CControlUI* CPaintManagerUI::FindControl(std::wstring_view name) const
{
    return m_pRoot ? m_pRoot->FindControlByName(name) : nullptr;
}

CControlUI* CPaintManagerUI::FindControl(Point pt) const
{
    return m_pRoot ? m_pRoot->FindControlAt(pt) : nullptr;
}

std::vector<COptionUI*> CPaintManagerUI::GetOptionGroup(std::wstring_view group) const
{
    std::vector<COptionUI*> members;
    if (!m_pRoot || group.empty())
        return members;
    m_pRoot->ForEach([&](CControlUI* c) {
        auto* option = static_cast<COptionUI*>(c->GetInterface(L"Option"));
        if (option && option->GetGroup() == group)
            members.push_back(option);
    });
    return members;
}

// ---------------------------------------------------------------- focus

void CPaintManagerUI::SetFocus(CControlUI* control)
{
    if (control == m_pFocus)
        return;
    if (control && (!control->IsVisible() || !control->IsEnabled() || control->GetManager() != this))
        return;
    CControlUI* old = m_pFocus;
    m_pFocus = control;
    if (old) {
        SendEvent(old, EventKillFocus);
        SendNotify(old, NotifyKillFocus);
    }
    if (control && m_pFocus == control) {
        SendEvent(control, EventSetFocus);
        SendNotify(control, NotifySetFocus);
    }
}

void CPaintManagerUI::SetFocusNeeded(CControlUI* control)
{
    if (m_bInitialised)
        SetFocus(control);
    else
        m_pFocusNeeded = control;
}

void CPaintManagerUI::MoveFocus(bool forward)
{
    if (!m_pRoot)
        return;
    std::vector<CControlUI*> candidates;
    m_pRoot->ForEach([&](CControlUI* c) {
        if (c->IsFocusable() && c->IsVisible() && c->IsEnabled())
            candidates.push_back(c);
    });
    if (candidates.empty())
        return;
    auto it = std::find(candidates.begin(), candidates.end(), m_pFocus);
    std::size_t index = 0;
    if (it != candidates.end()) {
        std::size_t at = static_cast<std::size_t>(it - candidates.begin());
        index = forward ? (at + 1) % candidates.size() : (at + candidates.size() - 1) % candidates.size();
    }
    SetFocus(candidates[index]);
}

// ---------------------------------------------------------------- notifications

void CPaintManagerUI::AddNotifier(INotifyUI* notifier)
{
    if (notifier && std::find(m_notifiers.begin(), m_notifiers.end(), notifier) == m_notifiers.end())
        m_notifiers.push_back(notifier);
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier)
{
    std::erase(m_notifiers, notifier);
}

void CPaintManagerUI::SendNotify(CControlUI* control, int type, WParam wParam, LParam lParam, bool async)
{
    TNotifyUI msg;
    msg.nType = type;
    msg.pSender = control;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.ptMouse = m_ptLastMouse;
    SendNotify(msg, async);
}

void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async)
{
    msg.dwTimestamp = now_ms();
    if (async) {
        m_asyncNotify.push_back(msg);
        if (!m_bAsyncPosted && m_hWnd)
            m_bAsyncPosted = platform::post_message(m_hWnd, WM_KIT_ASYNC_NOTIFY, 0, 0);
        return;
    }
    if (msg.pSender)
        msg.pSender->OnNotify(msg);
    // A delegate may have removed notifiers; go over a copy.
    std::vector<INotifyUI*> notifiers = m_notifiers;
    for (INotifyUI* n : notifiers)
        if (std::find(m_notifiers.begin(), m_notifiers.end(), n) != m_notifiers.end())
            n->Notify(msg);
}

void CPaintManagerUI::DeliverAsyncNotifications()
{
    m_bAsyncPosted = false;
    while (!m_asyncNotify.empty()) {
        TNotifyUI msg = m_asyncNotify.front();
        m_asyncNotify.pop_front();
        SendNotify(msg, false);
    }
}

// ---------------------------------------------------------------- timers

WParam CPaintManagerUI::NextTimerId()
{
    for (WParam tries = 0; tries < kTimerLowCount; ++tries) {
        WParam id = kTimerTag | (kTimerLowFirst + (m_nextTimerSeq++ % kTimerLowCount));
        bool used = id == m_tooltipTimer ||
                    std::any_of(m_timers.begin(), m_timers.end(), [&](const TimerEntry& t) { return t.platform_id == id; });
        if (!used)
            return id;
    }
    return 0;
}

bool CPaintManagerUI::SetTimer(CControlUI* control, unsigned id, unsigned elapse_ms)
{
    if (!control || !m_hWnd)
        return false;
    auto it = std::find_if(m_timers.begin(), m_timers.end(),
                           [&](const TimerEntry& t) { return t.control == control && t.id == id; });
    WParam platform_id = it != m_timers.end() ? it->platform_id : NextTimerId();
    if (!platform_id || !platform::set_timer(m_hWnd, platform_id, std::chrono::milliseconds(elapse_ms)))
        return false;
    if (it == m_timers.end())
        m_timers.push_back(TimerEntry{control, id, platform_id});
    return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, unsigned id)
{
    auto it = std::find_if(m_timers.begin(), m_timers.end(),
                           [&](const TimerEntry& t) { return t.control == control && t.id == id; });
    if (it == m_timers.end())
        return false;
    platform::kill_timer(m_hWnd, it->platform_id);
    m_timers.erase(it);
    return true;
}

void CPaintManagerUI::KillTimer(CControlUI* control)
{
    std::erase_if(m_timers, [&](const TimerEntry& t) {
        if (t.control != control)
            return false;
        platform::kill_timer(m_hWnd, t.platform_id);
        return true;
    });
}

bool CPaintManagerUI::OnTimer(WParam platform_id)
{
    if (platform_id == m_tooltipTimer && m_tooltipTimer) {
        platform::kill_timer(m_hWnd, m_tooltipTimer);
        m_tooltipTimer = 0;
        if (m_pEventHover && m_pEventHover == m_pToolTipControl && !m_pEventHover->GetToolTip().IsEmpty()) {
            m_tooltipText = m_pEventHover->GetToolTip().str();
            m_tooltipAt = m_ptLastMouse;
            Invalidate(Rect{0, 0, m_szClient.cx, m_szClient.cy});
        }
        return true;
    }
    auto it = std::find_if(m_timers.begin(), m_timers.end(),
                           [&](const TimerEntry& t) { return t.platform_id == platform_id; });
    if (it == m_timers.end())
        return false;
    SendEvent(it->control, EventTimer, {}, 0, it->id, 0);
    return true;
}

// ---------------------------------------------------------------- painting

void CPaintManagerUI::Invalidate(const Rect& rc)
{
    Rect clipped = intersect(rc, Rect{0, 0, m_szClient.cx, m_szClient.cy});
    if (clipped.empty())
        return;
    m_rcDirty = unite(m_rcDirty, clipped);
    SchedulePaint();
}

void CPaintManagerUI::NeedUpdate()
{
    m_bUpdateNeeded = true;
    Invalidate(Rect{0, 0, m_szClient.cx, m_szClient.cy});
}

void CPaintManagerUI::SchedulePaint()
{
    if (!m_bPaintPosted && m_hWnd)
        m_bPaintPosted = platform::post_message(m_hWnd, WM_KIT_PAINT, 0, 0);
}

void CPaintManagerUI::EnsureFrame()
{
    if (m_szClient == Size{})
        m_szClient = m_szInit;
    if (m_frame || m_szClient.cx <= 0 || m_szClient.cy <= 0)
        return;
    m_frame.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m_szClient.cx, m_szClient.cy));
    m_rcDirty = Rect{0, 0, m_szClient.cx, m_szClient.cy};
}

void CPaintManagerUI::UpdateLayout()
{
    if (!m_bUpdateNeeded)
        return;
    m_bUpdateNeeded = false;
    if (m_pRoot)
        m_pRoot->SetPos(Rect{0, 0, m_szClient.cx, m_szClient.cy});
    m_rcDirty = Rect{0, 0, m_szClient.cx, m_szClient.cy};
}

void CPaintManagerUI::Paint()
{
    EnsureFrame();
    if (!m_frame)
        return;
    UpdateLayout();
    Rect dirty = intersect(m_rcDirty, Rect{0, 0, m_szClient.cx, m_szClient.cy});
    m_rcDirty = Rect{};
    if (dirty.empty())
        return;
    CairoPtr cr(cairo_create(m_frame.get()));
    cairo_rectangle(cr.get(), dirty.left, dirty.top, dirty.width(), dirty.height());
    cairo_clip(cr.get());
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr.get());
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
    Painter painter(cr.get());
    bool rounded = m_szRoundCorner.cx > 0 && m_szRoundCorner.cy > 0;
    if (rounded)
        painter.push_round_clip(Rect{0, 0, m_szClient.cx, m_szClient.cy}, m_szRoundCorner.cx, m_szRoundCorner.cy);
    if (m_pRoot)
        m_pRoot->DoPaint(painter, dirty);
    if (m_bEdgeLine)
        paint_window_edge(cr.get(), m_szClient, m_szRoundCorner);
    if (!m_tooltipText.empty())
        paint_tooltip(cr.get(), m_tooltipText, m_defaultFont, m_tooltipAt, m_szClient);
    if (rounded)
        painter.pop_clip();
    cr.reset();
    cairo_surface_flush(m_frame.get());
    if (m_backend)
        m_backend->present(m_frame.get(), dirty);
}

void CPaintManagerUI::HideToolTip()
{
    if (m_tooltipTimer) {
        platform::kill_timer(m_hWnd, m_tooltipTimer);
        m_tooltipTimer = 0;
    }
    m_pToolTipControl = nullptr;
    if (!m_tooltipText.empty()) {
        m_tooltipText.clear();
        Invalidate(Rect{0, 0, m_szClient.cx, m_szClient.cy});
    }
}

bool CPaintManagerUI::SaveFrameToPng(const std::string& path)
{
    Paint();
    return m_frame && cairo_surface_write_to_png(m_frame.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::uint32_t CPaintManagerUI::GetPixel(int x, int y)
{
    Paint();
    if (!m_frame || x < 0 || y < 0 || x >= m_szClient.cx || y >= m_szClient.cy)
        return 0;
    const unsigned char* data = cairo_image_surface_get_data(m_frame.get());
    int stride = cairo_image_surface_get_stride(m_frame.get());
    std::uint32_t p = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
    std::uint32_t a = p >> 24;
    if (a == 0)
        return 0;
    auto un = [&](std::uint32_t c) { return std::min<std::uint32_t>((c * 255 + a / 2) / a, 255); };
    return (a << 24) | (un((p >> 16) & 0xff) << 16) | (un((p >> 8) & 0xff) << 8) | un(p & 0xff);
}

// ---------------------------------------------------------------- input

void CPaintManagerUI::SendEvent(CControlUI* control, int type, Point pt, wchar_t key, WParam wParam, LParam lParam)
{
    if (!control)
        return;
    TEventUI event;
    event.Type = type;
    event.pSender = control;
    event.dwTimestamp = now_ms();
    event.ptMouse = pt;
    event.chKey = key;
    event.wParam = wParam;
    event.lParam = lParam;
    control->DoEvent(event);
}

CControlUI* CPaintManagerUI::InputTarget(Point pt) const
{
    return FindControl(pt);
}

bool CPaintManagerUI::IsDragArea(Point pt) const
{
    CControlUI* hit = FindControl(pt);
    for (CControlUI* c = hit; c; c = c->GetParent()) {
        if (c->IsInteractive())
            return false;
        if (c->IsDraggable())
            return true;
    }
    const Margins& cap = m_rcCaption;
    if (cap.bottom > cap.top)
        return pt.x >= cap.left && pt.x < m_szClient.cx - cap.right && pt.y >= cap.top && pt.y < cap.bottom;
    return false;
}

void CPaintManagerUI::OnMouseMove(Point pt)
{
    bool moved = !(pt == m_ptLastMouse);
    m_ptLastMouse = pt;
    if (m_pEventClick) {
        SendEvent(m_pEventClick, EventMouseMove, pt);
    }
    CControlUI* hover = InputTarget(pt);
    if (hover != m_pEventHover) {
        CControlUI* old = m_pEventHover;
        m_pEventHover = hover;
        if (old)
            SendEvent(old, EventMouseLeave, pt);
        if (hover && m_pEventHover == hover)
            SendEvent(hover, EventMouseEnter, pt);
    } else if (hover && !m_pEventClick) {
        SendEvent(hover, EventMouseMove, pt);
    }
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

void CPaintManagerUI::OnButtonDown(Point pt, bool double_click)
{
    m_ptLastMouse = pt;
    HideToolTip();
    CControlUI* target = InputTarget(pt);
    if (!target || !target->IsEnabled())
        return;
    if (target->IsFocusable())
        SetFocus(target);
    m_pEventClick = target;
    SendEvent(target, double_click ? EventDoubleClick : EventButtonDown, pt);
}

void CPaintManagerUI::OnButtonUp(Point pt)
{
    m_ptLastMouse = pt;
    CControlUI* target = m_pEventClick;
    m_pEventClick = nullptr;
    if (target)
        SendEvent(target, EventButtonUp, pt);
}

bool CPaintManagerUI::OnKeyDown(WParam key)
{
    if (key == VK_TAB) {
        MoveFocus(true);
        return true;
    }
    if (!m_pFocus)
        return false;
    SendEvent(m_pFocus, EventKeyDown, {}, static_cast<wchar_t>(key), key);
    return true;
}

bool CPaintManagerUI::OnChar(WParam ch)
{
    if (!m_pFocus)
        return false;
    SendEvent(m_pFocus, EventChar, {}, static_cast<wchar_t>(ch), ch);
    return true;
}

bool CPaintManagerUI::MessageHandler(platform::MessageId msg, WParam wParam, LParam lParam, LResult& result)
{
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
        SetClientSize(Size{static_cast<int>(lParam & 0xffff), static_cast<int>((lParam >> 16) & 0xffff)});
        return true;
    case WM_ENABLE:
        m_bInputEnabled = wParam != 0;
        if (!m_bInputEnabled) {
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
            OnButtonDown(pt, msg == WM_LBUTTONDBLCLK);
        return true;
    case WM_LBUTTONUP:
        if (m_bInputEnabled)
            OnButtonUp(pt);
        return true;
    case WM_KEYDOWN:
        return m_bInputEnabled ? OnKeyDown(wParam) : true;
    case WM_CHAR:
        return m_bInputEnabled ? OnChar(wParam) : true;
    default:
        return false;
    }
}

} // namespace kit

#include "kit/control.h"

#include "kit/attribute_values.h"
#include "kit/paint_manager.h"
#include "kit/painter.h"

namespace kit {
namespace {

bool non_negative(std::optional<int> v)
{
    return v && *v >= 0;
}

} // namespace

CControlUI::CControlUI() = default;

CControlUI::~CControlUI()
{
    if (m_pManager)
        m_pManager->ReapControl(this);
}

std::wstring_view CControlUI::GetClass() const
{
    return L"ControlUI";
}

CControlUI* CControlUI::GetInterface(std::wstring_view name)
{
    if (name == L"Control")
        return this;
    return nullptr;
}

void CControlUI::SetText(std::wstring_view text)
{
    if (m_sText.str() == text)
        return;
    m_sText = CDuiString(text);
    Invalidate();
}

void CControlUI::SetVisible(bool visible)
{
    if (m_bVisible == visible)
        return;
    bool was_shown = IsVisible();
    m_bVisible = visible;
    if (m_bFocused && !visible && m_pManager)
        m_pManager->SetFocus(nullptr);
    if (IsVisible() != was_shown)
        NeedParentUpdate();
}

void CControlUI::SetInternVisible(bool visible)
{
    m_bInternVisible = visible;
    if (!visible && m_bFocused && m_pManager)
        m_pManager->SetFocus(nullptr);
}

void CControlUI::SetEnabled(bool enabled)
{
    if (m_bEnabled == enabled)
        return;
    m_bEnabled = enabled;
    if (!enabled && m_bFocused && m_pManager)
        m_pManager->SetFocus(nullptr);
    Invalidate();
}

void CControlUI::SetFocus()
{
    if (m_pManager)
        m_pManager->SetFocus(this);
}

void CControlUI::SetFloat(bool on)
{
    if (m_bFloat == on)
        return;
    m_bFloat = on;
    NeedParentUpdate();
}

void CControlUI::SetFixedWidth(int cx)
{
    if (cx < 0 || cx == m_cxyFixed.cx)
        return;
    m_cxyFixed.cx = cx;
    NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int cy)
{
    if (cy < 0 || cy == m_cxyFixed.cy)
        return;
    m_cxyFixed.cy = cy;
    NeedParentUpdate();
}

void CControlUI::SetPadding(const Margins& padding)
{
    m_rcPadding = padding;
    NeedParentUpdate();
}

Size CControlUI::EstimateSize(Size)
{
    return m_cxyFixed;
}

void CControlUI::SetPos(const Rect& rc)
{
    Rect fixed = rc;
    if (fixed.right < fixed.left)
        fixed.right = fixed.left;
    if (fixed.bottom < fixed.top)
        fixed.bottom = fixed.top;
    if (fixed == m_rcItem)
        return;
    Rect old = m_rcItem;
    m_rcItem = fixed;
    if (m_pManager) {
        m_pManager->Invalidate(old);
        m_pManager->Invalidate(m_rcItem);
    }
}

void CControlUI::SetBkColor(std::uint32_t argb)
{
    m_dwBackColor = argb;
    Invalidate();
}

void CControlUI::SetBkImage(std::wstring_view image)
{
    m_sBkImage = image;
    Invalidate();
}

bool CControlUI::SetAttribute(std::wstring_view name, std::wstring_view value)
{
    auto is = [&](std::wstring_view n) { return equals_ignoring_case(name, n); };
    auto set_dimension = [&](int& field) {
        std::optional<int> v = parse_pixels(value);
        if (!non_negative(v))
            return false;
        field = *v;
        return true;
    };

    if (is(L"name")) {
        SetName(value);
        return true;
    }
    if (is(L"text")) {
        SetText(value);
        return true;
    }
    if (is(L"tooltip")) {
        SetToolTip(value);
        return true;
    }
    if (is(L"tooltipcolor"))
        return assign_color(m_dwToolTipColor, value);
    if (is(L"visible")) {
        std::optional<bool> v = parse_bool(value);
        if (v)
            SetVisible(*v);
        return v.has_value();
    }
    if (is(L"enabled")) {
        std::optional<bool> v = parse_bool(value);
        if (v)
            SetEnabled(*v);
        return v.has_value();
    }
    if (is(L"mouse"))
        return assign_bool(m_bMouseEnabled, value);
    if (is(L"keyboard"))
        return assign_bool(m_bKeyboardEnabled, value);
    if (is(L"float"))
        return assign_bool(m_bFloat, value);
    if (is(L"draggable"))
        return assign_bool(m_bDraggable, value);
    if (is(L"pos")) {
        std::optional<Margins> m = parse_margins(value);
        if (!m)
            return false;
        m_rcFloatPos = Rect{m->left, m->top, m->right, m->bottom};
        if (m_rcFloatPos.width() > 0)
            m_cxyFixed.cx = m_rcFloatPos.width();
        if (m_rcFloatPos.height() > 0)
            m_cxyFixed.cy = m_rcFloatPos.height();
        return true;
    }
    if (is(L"width"))
        return set_dimension(m_cxyFixed.cx);
    if (is(L"height"))
        return set_dimension(m_cxyFixed.cy);
    if (is(L"size")) {
        std::optional<Size> s = parse_size(value);
        if (!s || s->cx < 0 || s->cy < 0)
            return false;
        m_cxyFixed = *s;
        return true;
    }
    if (is(L"minwidth"))
        return set_dimension(m_cxyMin.cx);
    if (is(L"minheight"))
        return set_dimension(m_cxyMin.cy);
    if (is(L"maxwidth"))
        return set_dimension(m_cxyMax.cx);
    if (is(L"maxheight"))
        return set_dimension(m_cxyMax.cy);
    if (is(L"padding")) {
        std::optional<Margins> m = parse_margins(value);
        if (m)
            m_rcPadding = *m;
        return m.has_value();
    }
    if (is(L"bkcolor"))
        return assign_color(m_dwBackColor, value);
    if (is(L"bordercolor"))
        return assign_color(m_dwBorderColor, value);
    if (is(L"bordersize"))
        return set_dimension(m_nBorderSize);
    if (is(L"borderround")) {
        std::optional<Size> s = parse_size(value);
        if (s)
            m_cxyBorderRound = *s;
        return s.has_value();
    }
    if (is(L"bkimage"))
        return assign_image_ref(m_sBkImage, value);
    return false;
}

void CControlUI::DoEvent(TEventUI& event)
{
    if (event.Type == EventSetFocus) {
        m_bFocused = true;
        Invalidate();
    } else if (event.Type == EventKillFocus) {
        m_bFocused = false;
        Invalidate();
    }
}

void CControlUI::DoPaint(Painter& painter, const Rect& dirty)
{
    m_rcPaint = intersect(dirty, m_rcItem);
    if (m_rcPaint.empty() || !IsVisible())
        return;
    bool rounded = m_cxyBorderRound.cx > 0 && m_cxyBorderRound.cy > 0;
    if (rounded)
        painter.push_round_clip(m_rcItem, m_cxyBorderRound.cx, m_cxyBorderRound.cy);
    PaintBkColor(painter);
    PaintBkImage(painter);
    PaintStatusImage(painter);
    PaintText(painter);
    PaintBorder(painter);
    if (rounded)
        painter.pop_clip();
}

void CControlUI::PaintBkColor(Painter& painter)
{
    if (m_dwBackColor >> 24)
        painter.fill_rect(m_rcItem, m_dwBackColor);
}

void CControlUI::PaintBkImage(Painter& painter)
{
    if (!m_sBkImage.empty())
        DrawImage(painter, m_sBkImage);
}

void CControlUI::PaintStatusImage(Painter&) {}

void CControlUI::PaintText(Painter&) {}

void CControlUI::PaintBorder(Painter& painter)
{
    if (m_nBorderSize > 0 && (m_dwBorderColor >> 24))
        painter.stroke_rect(m_rcItem, m_nBorderSize, m_dwBorderColor);
}

bool CControlUI::DrawImage(Painter& painter, const std::wstring& image, const Margins& corner)
{
    if (!m_pManager || image.empty())
        return false;
    std::wstring error;
    std::optional<ImageRef> ref = parse_image_ref(image, error);
    if (!ref)
        return false;
    if (ref->corner == Margins{})
        ref->corner = corner;
    cairo_surface_t* surface = m_pManager->GetImage(*ref);
    if (!surface)
        return false;
    painter.draw_image(surface, m_rcItem, *ref);
    return true;
}

bool CControlUI::Activate()
{
    return IsVisible() && IsEnabled();
}

void CControlUI::Invalidate()
{
    if (m_pManager && IsVisible())
        m_pManager->Invalidate(m_rcItem);
}

void CControlUI::NeedParentUpdate()
{
    if (m_pManager)
        m_pManager->NeedUpdate();
}

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init)
{
    m_pManager = manager;
    m_pParent = parent;
    if (init && manager)
        manager->InitControl(this);
}

CControlUI* CControlUI::FindControlAt(Point pt)
{
    if (!IsVisible() || !m_bMouseEnabled || !m_rcItem.contains(pt))
        return nullptr;
    return this;
}

CControlUI* CControlUI::FindControlByName(std::wstring_view name)
{
    return m_sName.str() == name ? this : nullptr;
}

void CControlUI::ForEach(const std::function<void(CControlUI*)>& visit)
{
    visit(this);
}

} // namespace kit

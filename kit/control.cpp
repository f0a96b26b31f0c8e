#include "kit/control.h"

#include "kit/attribute_values.h"
#include "kit/paint_manager.h"
#include "kit/painter.h"

namespace kit {
namespace {

// A size in pixels: a pixel measure that is not negative.
bool assign_dimension(int& field, std::wstring_view text)
{
    // The field is written after both checks, so unreadable or negative text leaves the old value;
    // zero passes.
    std::optional<int> v = parse_pixels(text);
    if (!v || *v < 0)
        return false;
    field = *v;
    return true;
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
    // The match is case-sensitive. An override must answer only to kinds it really is, since
    // LayoutReader::BuildControl static_casts the result.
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
    // Taken before the flag changes, because the combined result is what counts. With
    // m_bInternVisible false, switching the own flag leaves IsVisible false both times and no
    // layout is requested.
    bool was_shown = IsVisible();
    m_bVisible = visible;
    // m_bFocused is not cleared here; that happens when EventKillFocus reaches DoEvent.
    if (m_bFocused && !visible && m_pManager)
        m_pManager->SetFocus(nullptr);
    if (IsVisible() != was_shown)
        NeedParentUpdate();
}

void CControlUI::SetInternVisible(bool visible)
{
    // Unlike SetVisible, this requests neither a repaint nor a layout; the caller has to see to
    // that.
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
    // An inverted rectangle collapses to zero size at its left or top edge: left 50 and right 30
    // become 50 and 50.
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

std::span<const Attribute<CControlUI>> CControlUI::Attributes()
{
    using C = CControlUI;
    using V = std::wstring_view;
    // Static storage keeps the returned span valid after the call. Entries such as width, float
    // and bkcolor write the field directly and, unlike SetFixedWidth, SetFloat and SetBkColor,
    // request no layout or repaint.
    static constexpr auto table = sorted_attributes<C>({
        {L"name", [](C& c, V v) { c.SetName(v); return true; }},
        {L"text", [](C& c, V v) { c.SetText(v); return true; }},
        {L"tooltip", [](C& c, V v) { c.SetToolTip(v); return true; }},
        {L"tooltipcolor", [](C& c, V v) { return assign_color(c.m_dwToolTipColor, v); }},
        {L"visible",
         [](C& c, V v) {
             // The result reports whether the text was readable, not the flag: a value read as
             // false hides the control and still returns true.
             std::optional<bool> on = parse_bool(v);
             if (on)
                 c.SetVisible(*on);
             return on.has_value();
         }},
        {L"enabled",
         [](C& c, V v) {
             std::optional<bool> on = parse_bool(v);
             if (on)
                 c.SetEnabled(*on);
             return on.has_value();
         }},
        {L"mouse", [](C& c, V v) { return assign_bool(c.m_bMouseEnabled, v); }},
        {L"keyboard", [](C& c, V v) { return assign_bool(c.m_bKeyboardEnabled, v); }},
        {L"float", [](C& c, V v) { return assign_bool(c.m_bFloat, v); }},
        {L"draggable", [](C& c, V v) { return assign_bool(c.m_bDraggable, v); }},
        {L"pos",
         [](C& c, V v) {
             std::optional<Margins> m = parse_margins(v);
             if (!m)
                 return false;
             // The edges also give the fixed size: left 10, top 20, right 110, bottom 50 make it
             // 100 by 30. A side that is not positive leaves m_cxyFixed alone there.
             c.m_rcFloatPos = Rect{m->left, m->top, m->right, m->bottom};
             if (c.m_rcFloatPos.width() > 0)
                 c.m_cxyFixed.cx = c.m_rcFloatPos.width();
             if (c.m_rcFloatPos.height() > 0)
                 c.m_cxyFixed.cy = c.m_rcFloatPos.height();
             return true;
         }},
        {L"width", [](C& c, V v) { return assign_dimension(c.m_cxyFixed.cx, v); }},
        {L"height", [](C& c, V v) { return assign_dimension(c.m_cxyFixed.cy, v); }},
        {L"size",
         [](C& c, V v) {
             std::optional<Size> s = parse_size(v);
             if (!s || s->cx < 0 || s->cy < 0)
                 return false;
             c.m_cxyFixed = *s;
             return true;
         }},
        {L"minwidth", [](C& c, V v) { return assign_dimension(c.m_cxyMin.cx, v); }},
        {L"minheight", [](C& c, V v) { return assign_dimension(c.m_cxyMin.cy, v); }},
        {L"maxwidth", [](C& c, V v) { return assign_dimension(c.m_cxyMax.cx, v); }},
        {L"maxheight", [](C& c, V v) { return assign_dimension(c.m_cxyMax.cy, v); }},
        {L"padding",
         [](C& c, V v) {
             std::optional<Margins> m = parse_margins(v);
             if (m)
                 c.m_rcPadding = *m;
             return m.has_value();
         }},
        {L"bkcolor", [](C& c, V v) { return assign_color(c.m_dwBackColor, v); }},
        {L"bordercolor", [](C& c, V v) { return assign_color(c.m_dwBorderColor, v); }},
        {L"bordersize", [](C& c, V v) { return assign_dimension(c.m_nBorderSize, v); }},
        {L"borderround",
         [](C& c, V v) {
             std::optional<Size> s = parse_size(v);
             if (s)
                 c.m_cxyBorderRound = *s;
             return s.has_value();
         }},
        {L"bkimage", [](C& c, V v) { return assign_image_ref(c.m_sBkImage, v); }},
    });
    return table;
}

bool CControlUI::SetAttribute(std::wstring_view name, std::wstring_view value)
{
    // An empty result means the name is not in the table; with no base class left to ask, that
    // becomes false.
    return set_listed_attribute(Attributes(), *this, name, value).value_or(false);
}

void CControlUI::DoEvent(TEventUI& event)
{
    // The focus state follows these two events, so an override has to pass them on or IsFocused
    // goes stale.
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
    if (m_rcPaint.empty() || !IsVisible() || !painter.paints_own(this))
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
    // The top byte is alpha: 0x00ffffff is fully transparent and is skipped, as is the default 0.
    if (m_dwBackColor >> 24)
        painter.fill_rect(m_rcItem, m_dwBackColor);
}

void CControlUI::PaintBkImage(Painter& painter)
{
    if (!m_sBkImage.empty())
        DrawImage(painter, m_sBkImage);
}

// Empty steps for derived kinds to fill; the base stores a text but draws none.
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
    // Corners in the reference win over the caller's. All-zero corners count as not given, so the
    // fallback also replaces explicit zeros.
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
    // A hidden control requests nothing, which is why SetVisible goes through NeedParentUpdate
    // when a control disappears.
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
    // m_bEnabled is not tested, so a disabled control is still found under the pointer.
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

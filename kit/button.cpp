/*
 * Tracks pointer and press state in three flags and picks the image and text colour from them.
 * DoEvent moves m_bHot, m_bPushed and m_bCaptured and asks for a repaint; PaintStatusImage and
 * CurrentTextColor read the flags later. A press sets the capture flag, and a release inside the
 * rectangle while it is set leads to Activate, which sends the click notification. The space key
 * reaches Activate directly, without the pushed look.
 */
#include "kit/button.h"

#include "kit/attribute_values.h"
#include "kit/paint_manager.h"

namespace kit {

std::wstring_view CButtonUI::GetClass() const
{
    return L"ButtonUI";
}

CControlUI* CButtonUI::GetInterface(std::wstring_view name)
{
    if (name == L"Button")
        return this;
    return CLabelUI::GetInterface(name);
}

std::span<const Attribute<CButtonUI>> CButtonUI::Attributes()
{
    using C = CButtonUI;
    using V = std::wstring_view;
    static constexpr auto table = sorted_attributes<C>({
        {L"normalimage", [](C& c, V v) { return assign_image_ref(c.m_sNormalImage, v); }},
        {L"hotimage", [](C& c, V v) { return assign_image_ref(c.m_sHotImage, v); }},
        {L"pushedimage", [](C& c, V v) { return assign_image_ref(c.m_sPushedImage, v); }},
        {L"focusedimage", [](C& c, V v) { return assign_image_ref(c.m_sFocusedImage, v); }},
        {L"disabledimage", [](C& c, V v) { return assign_image_ref(c.m_sDisabledImage, v); }},
        {L"hottextcolor", [](C& c, V v) { return assign_color(c.m_dwHotTextColor, v); }},
        {L"pushedtextcolor", [](C& c, V v) { return assign_color(c.m_dwPushedTextColor, v); }},
        {L"focusedtextcolor", [](C& c, V v) { return assign_color(c.m_dwFocusedTextColor, v); }},
        {L"edge",
         [](C& c, V v) {
             // One value keeps the same border on all four sides.
             std::optional<int> all = parse_int(v);
             // A list such as "2,3" fails parse_int at the comma and goes on to parse_margins.
             // Without this branch a lone "5" would become left 5 and 0 elsewhere.
             if (all && *all >= 0) {
                 c.m_rcEdge = Margins{*all, *all, *all, *all};
                 return true;
             }
             std::optional<Margins> m = parse_margins(v);
             if (m)
                 c.m_rcEdge = *m;
             return m.has_value();
         }},
        // A drawing hint of the layouts; Cairo needs none.
        {L"optimizeimage", [](C&, V v) { return parse_bool(v).has_value(); }},
    });
    // The table is static, so the returned span stays valid after the call.
    return table;
}

bool CButtonUI::SetAttribute(std::wstring_view name, std::wstring_view value)
{
    // Once the table gives an answer, even false for an unreadable value, the label is not asked.
    if (std::optional<bool> taken = set_listed_attribute(Attributes(), *this, name, value))
        return *taken;
    return CLabelUI::SetAttribute(name, value);
}

void CButtonUI::SetEnabled(bool enabled)
{
    // While disabled, DoEvent ignores mouse events, so a leave or release could not clear these
    // flags. Left set, they would show a stale state or complete an old press after the button is
    // enabled again.
    if (!enabled) {
        m_bHot = false;
        m_bPushed = false;
        m_bCaptured = false;
    }
    CLabelUI::SetEnabled(enabled);
}

void CButtonUI::DoEvent(TEventUI& event)
{
    // Focus changes still get through to CLabelUI when the button is disabled.
    if (!IsEnabled() && event.Type != EventKillFocus && event.Type != EventSetFocus) {
        return;
    }
    switch (event.Type) {
    case EventMouseEnter:
        m_bHot = true;
        // Coming back with the press still held shows the button pushed again; leaving clears
        // m_bPushed but keeps m_bCaptured.
        if (m_bCaptured)
            m_bPushed = true;
        Invalidate();
        return;
    case EventMouseLeave:
        m_bHot = false;
        m_bPushed = false;
        Invalidate();
        return;
    case EventButtonDown:
    case EventDoubleClick:
        m_bCaptured = true;
        m_bPushed = true;
        Invalidate();
        return;
    case EventMouseMove:
        if (m_bCaptured) {
            bool inside = m_rcItem.contains(event.ptMouse);
            // Repaints only when the pointer crosses the edge during a press, not on every move.
            if (inside != m_bPushed) {
                m_bPushed = inside;
                Invalidate();
            }
        }
        return;
    case EventButtonUp: {
        // Must be worked out before m_bCaptured is cleared. A release without an earlier press
        // here, or outside the rectangle, is no click.
        bool click = m_bCaptured && m_rcItem.contains(event.ptMouse);
        m_bCaptured = false;
        m_bPushed = false;
        Invalidate();
        // Comes last, so the flags are already reset when the notification goes out.
        if (click)
            Activate();
        return;
    }
    case EventKeyDown:
        if (event.chKey == VK_SPACE)
            Activate();
        return;
    default:
        CLabelUI::DoEvent(event);
    }
}

bool CButtonUI::Activate()
{
    // If the base class refuses, no click is sent.
    if (!CControlUI::Activate())
        return false;
    if (m_pManager)
        m_pManager->SendNotify(this, NotifyClick);
    return true;
}

bool CButtonUI::DrawStateImage(Painter& painter, std::initializer_list<const std::wstring*> images)
{
    // The choice depends on the name being non-empty only: if the chosen image fails to draw, the
    // later ones are not tried.
    for (const std::wstring* image : images)
        if (!image->empty())
            return DrawImage(painter, *image, m_rcEdge);
    return false;
}

void CButtonUI::PaintStatusImage(Painter& painter)
{
    // The order sets the precedence: disabled, pushed, hot, focused, normal. A pushed button
    // without its own image falls back to the hot one, then to the normal one.
    if (!IsEnabled())
        DrawStateImage(painter, {&m_sDisabledImage, &m_sNormalImage});
    else if (m_bPushed)
        DrawStateImage(painter, {&m_sPushedImage, &m_sHotImage, &m_sNormalImage});
    else if (m_bHot)
        DrawStateImage(painter, {&m_sHotImage, &m_sNormalImage});
    else if (m_bFocused)
        DrawStateImage(painter, {&m_sFocusedImage, &m_sNormalImage});
    else
        DrawStateImage(painter, {&m_sNormalImage});
}

std::uint32_t CButtonUI::CurrentTextColor() const
{
    if (!IsEnabled())
        return m_dwDisabledTextColor;
    // A colour of 0 counts as unset and lets the next state decide. Pushed and hot with only the
    // hot colour set gives the hot colour; the disabled colour above is used whatever its value.
    if (m_bPushed && m_dwPushedTextColor)
        return m_dwPushedTextColor;
    if (m_bHot && m_dwHotTextColor)
        return m_dwHotTextColor;
    if (m_bFocused && m_dwFocusedTextColor)
        return m_dwFocusedTextColor;
    return m_dwTextColor;
}

} // namespace kit

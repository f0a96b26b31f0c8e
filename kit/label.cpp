/*
 * Stores how a text is to look and draws it. Attributes pass through a table of names and parsing
 * functions, which write the colour, font, padding and style fields; PaintText later hands these
 * to the painter. Alignment, wrapping and ellipsis share one word of style bits, so each parser
 * changes only its own bits.
 */
#include "kit/label.h"

#include "kit/attribute_values.h"
#include "kit/paint_manager.h"

namespace kit {
namespace {

unsigned with_flag(unsigned style, unsigned flag, bool on)
{
    return on ? (style | flag) : (style & ~flag);
}

// Word wrapping and single line are kept as opposites: true sets TextWordBreak and clears
// TextSingleLine, false does the reverse. Unreadable text leaves the style alone.
bool assign_multiline(unsigned& style, std::wstring_view text)
{
    std::optional<bool> on = parse_bool(text);
    if (!on)
        return false;
    style = with_flag(style, TextWordBreak, *on);
    style = with_flag(style, TextSingleLine, !*on);
    return true;
}

} // namespace

std::wstring_view CLabelUI::GetClass() const
{
    return L"LabelUI";
}

CControlUI* CLabelUI::GetInterface(std::wstring_view name)
{
    if (name == L"Label")
        return this;
    return CControlUI::GetInterface(name);
}

void CLabelUI::SetFont(int index)
{
    m_iFont = index;
    Invalidate();
}

void CLabelUI::SetTextColor(std::uint32_t argb)
{
    m_dwTextColor = argb;
    Invalidate();
}

void CLabelUI::SetDisabledTextColor(std::uint32_t argb)
{
    m_dwDisabledTextColor = argb;
    Invalidate();
}

std::span<const Attribute<CLabelUI>> CLabelUI::Attributes()
{
    using C = CLabelUI;
    using V = std::wstring_view;
    static constexpr auto table = sorted_attributes<C>({
        {L"font",
         [](C& c, V v) {
             std::optional<int> index = parse_int(v);
             if (!index || *index < -1)
                 return false;
             c.m_iFont = *index;
             return true;
         }},
        {L"textcolor", [](C& c, V v) { return assign_color(c.m_dwTextColor, v); }},
        {L"disabledtextcolor", [](C& c, V v) { return assign_color(c.m_dwDisabledTextColor, v); }},
        {L"textpadding",
         [](C& c, V v) {
             std::optional<Margins> m = parse_margins(v);
             if (m)
                 c.m_rcTextPadding = *m;
             return m.has_value();
         }},
        {L"align",
         [](C& c, V v) {
             // Left has no bit of its own: it is the absence of TextCenter and TextRight. Clearing
             // both first keeps an earlier choice from lingering, so "right" after "center" leaves
             // only TextRight of the two. An unknown word changes nothing, because the result is
             // stored only in a matching branch.
             unsigned horizontal = c.m_uTextStyle & ~(TextCenter | TextRight);
             if (equals_ignoring_case(v, L"left"))
                 c.m_uTextStyle = horizontal;
             else if (equals_ignoring_case(v, L"center"))
                 c.m_uTextStyle = horizontal | TextCenter;
             else if (equals_ignoring_case(v, L"right"))
                 c.m_uTextStyle = horizontal | TextRight;
             else
                 return false;
             return true;
         }},
        {L"valign",
         [](C& c, V v) {
             // Top is likewise the absence of both bits, so "top" has to clear the TextVCenter
             // that a new label starts with.
             unsigned vertical = c.m_uTextStyle & ~(TextVCenter | TextBottom);
             if (equals_ignoring_case(v, L"top"))
                 c.m_uTextStyle = vertical;
             else if (equals_ignoring_case(v, L"vcenter") || equals_ignoring_case(v, L"center"))
                 c.m_uTextStyle = vertical | TextVCenter;
             else if (equals_ignoring_case(v, L"bottom"))
                 c.m_uTextStyle = vertical | TextBottom;
             else
                 return false;
             return true;
         }},
        {L"endellipsis",
         [](C& c, V v) {
             std::optional<bool> on = parse_bool(v);
             if (on)
                 c.m_uTextStyle = with_flag(c.m_uTextStyle, TextEndEllipsis, *on);
             return on.has_value();
         }},
        // Several lines and word wrapping go together.
        {L"multiline", [](C& c, V v) { return assign_multiline(c.m_uTextStyle, v); }},
        {L"wordbreak", [](C& c, V v) { return assign_multiline(c.m_uTextStyle, v); }},
    });
    return table;
}

bool CLabelUI::SetAttribute(std::wstring_view name, std::wstring_view value)
{
    // An empty result means the name is not in the table, and the base class gets it; a listed
    // name with a bad value returns false here and is not offered to the base.
    if (std::optional<bool> taken = set_listed_attribute(Attributes(), *this, name, value))
        return *taken;
    return CControlUI::SetAttribute(name, value);
}

std::uint32_t CLabelUI::CurrentTextColor() const
{
    return IsEnabled() ? m_dwTextColor : m_dwDisabledTextColor;
}

void CLabelUI::PaintText(Painter& painter)
{
    // Text and colour come from virtual methods, so a derived control can change either without
    // its own drawing code. The font index needs the manager's table, so nothing is drawn without
    // a manager.
    std::wstring text = DisplayText();
    if (text.empty() || !m_pManager)
        return;
    painter.draw_text(TextRect(), text, m_pManager->GetFont(m_iFont), CurrentTextColor(), m_uTextStyle);
}

} // namespace kit

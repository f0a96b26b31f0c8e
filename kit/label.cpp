#include "kit/label.h"

#include "kit/attribute_values.h"
#include "kit/paint_manager.h"

namespace kit {
namespace {

unsigned with_flag(unsigned style, unsigned flag, bool on)
{
    return on ? (style | flag) : (style & ~flag);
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

bool CLabelUI::SetAttribute(std::wstring_view name, std::wstring_view value)
{
    auto is = [&](std::wstring_view n) { return equals_ignoring_case(name, n); };
    if (is(L"font")) {
        std::optional<int> v = parse_int(value);
        if (!v || *v < -1)
            return false;
        m_iFont = *v;
        return true;
    }
    if (is(L"textcolor") || is(L"disabledtextcolor")) {
        std::optional<std::uint32_t> c = parse_color(value);
        if (!c)
            return false;
        (is(L"textcolor") ? m_dwTextColor : m_dwDisabledTextColor) = *c;
        return true;
    }
    if (is(L"textpadding")) {
        std::optional<Margins> m = parse_margins(value);
        if (m)
            m_rcTextPadding = *m;
        return m.has_value();
    }
    if (is(L"align")) {
        unsigned horizontal = m_uTextStyle & ~(TextCenter | TextRight);
        if (equals_ignoring_case(value, L"left"))
            m_uTextStyle = horizontal;
        else if (equals_ignoring_case(value, L"center"))
            m_uTextStyle = horizontal | TextCenter;
        else if (equals_ignoring_case(value, L"right"))
            m_uTextStyle = horizontal | TextRight;
        else
            return false;
        return true;
    }
    if (is(L"valign")) {
        unsigned vertical = m_uTextStyle & ~(TextVCenter | TextBottom);
        if (equals_ignoring_case(value, L"top"))
            m_uTextStyle = vertical;
        else if (equals_ignoring_case(value, L"vcenter") || equals_ignoring_case(value, L"center"))
            m_uTextStyle = vertical | TextVCenter;
        else if (equals_ignoring_case(value, L"bottom"))
            m_uTextStyle = vertical | TextBottom;
        else
            return false;
        return true;
    }
    if (is(L"endellipsis") || is(L"multiline") || is(L"wordbreak")) {
        std::optional<bool> v = parse_bool(value);
        if (!v)
            return false;
        if (is(L"endellipsis")) {
            m_uTextStyle = with_flag(m_uTextStyle, TextEndEllipsis, *v);
        } else {
            m_uTextStyle = with_flag(m_uTextStyle, TextWordBreak, *v);
            m_uTextStyle = with_flag(m_uTextStyle, TextSingleLine, !*v);
        }
        return true;
    }
    return CControlUI::SetAttribute(name, value);
}

std::uint32_t CLabelUI::CurrentTextColor() const
{
    return IsEnabled() ? m_dwTextColor : m_dwDisabledTextColor;
}

void CLabelUI::PaintText(Painter& painter)
{
    std::wstring text = DisplayText();
    if (text.empty() || !m_pManager)
        return;
    painter.draw_text(TextRect(), text, m_pManager->GetFont(m_iFont), CurrentTextColor(), m_uTextStyle);
}

} // namespace kit

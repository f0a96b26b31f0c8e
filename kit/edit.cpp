#include "kit/edit.h"

#include "kit/attribute_values.h"
#include "kit/paint_manager.h"
#include "kit/painter.h"

namespace kit {

CEditUI::CEditUI()
{
    m_uTextStyle = TextVCenter | TextSingleLine;
}

std::wstring_view CEditUI::GetClass() const
{
    return L"EditUI";
}

CControlUI* CEditUI::GetInterface(std::wstring_view name)
{
    if (name == L"Edit")
        return this;
    return CLabelUI::GetInterface(name);
}

void CEditUI::SetText(std::wstring_view text)
{
    // The limit holds for text set by the program too.
    if (static_cast<int>(text.size()) > m_iMaxChar)
        text = text.substr(0, static_cast<std::size_t>(m_iMaxChar));
    CLabelUI::SetText(text);
    m_iCaret = m_sText.GetLength();
}

void CEditUI::SetMaxChar(int count)
{
    if (count < 0)
        return;
    m_iMaxChar = count;
    if (m_sText.GetLength() > count)
        SetText(m_sText.str());
}

void CEditUI::SetPasswordMode(bool on)
{
    m_bPasswordMode = on;
    Invalidate();
}

std::span<const Attribute<CEditUI>> CEditUI::Attributes()
{
    using C = CEditUI;
    using V = std::wstring_view;
    static constexpr auto table = sorted_attributes<C>({
        {L"maxchar",
         [](C& c, V v) {
             std::optional<int> count = parse_int(v);
             if (!count || *count < 0)
                 return false;
             c.SetMaxChar(*count);
             return true;
         }},
        {L"password", [](C& c, V v) { return assign_bool(c.m_bPasswordMode, v); }},
        {L"readonly", [](C& c, V v) { return assign_bool(c.m_bReadOnly, v); }},
        {L"passwordchar",
         [](C& c, V v) {
             if (v.size() != 1)
                 return false;
             c.m_cPasswordChar = v[0];
             return true;
         }},
        {L"nativebkcolor", [](C& c, V v) { return assign_color(c.m_dwNativeBkColor, v); }},
        {L"normalimage", [](C& c, V v) { return assign_image_ref(c.m_sNormalImage, v); }},
        {L"hotimage", [](C& c, V v) { return assign_image_ref(c.m_sHotImage, v); }},
        {L"focusedimage", [](C& c, V v) { return assign_image_ref(c.m_sFocusedImage, v); }},
        {L"disabledimage", [](C& c, V v) { return assign_image_ref(c.m_sDisabledImage, v); }},
        // Accepted for the layouts' sake; the box behaves the same either way.
        {L"nodef", [](C&, V v) { return parse_bool(v).has_value(); }},
    });
    return table;
}

bool CEditUI::SetAttribute(std::wstring_view name, std::wstring_view value)
{
    if (std::optional<bool> taken = set_listed_attribute(Attributes(), *this, name, value))
        return *taken;
    return CLabelUI::SetAttribute(name, value);
}

void CEditUI::TextChanged()
{
    Invalidate();
    if (m_pManager)
        m_pManager->SendNotify(this, NotifyTextChanged);
}

void CEditUI::InsertChar(wchar_t c)
{
    if (m_bReadOnly || c < 0x20 || c == 0x7f || m_sText.GetLength() >= m_iMaxChar)
        return;
    std::wstring text = m_sText.str();
    text.insert(static_cast<std::size_t>(m_iCaret), 1, c);
    m_sText = CDuiString(std::move(text));
    ++m_iCaret;
    TextChanged();
}

void CEditUI::HandleKey(wchar_t key)
{
    std::wstring text = m_sText.str();
    int length = static_cast<int>(text.size());
    switch (key) {
    case VK_LEFT:
        m_iCaret = m_iCaret > 0 ? m_iCaret - 1 : 0;
        break;
    case VK_RIGHT:
        m_iCaret = m_iCaret < length ? m_iCaret + 1 : length;
        break;
    case VK_HOME:
        m_iCaret = 0;
        break;
    case VK_END:
        m_iCaret = length;
        break;
    case VK_BACK:
        if (m_bReadOnly || m_iCaret == 0)
            return;
        text.erase(static_cast<std::size_t>(m_iCaret - 1), 1);
        --m_iCaret;
        m_sText = CDuiString(std::move(text));
        TextChanged();
        return;
    case VK_DELETE:
        if (m_bReadOnly || m_iCaret >= length)
            return;
        text.erase(static_cast<std::size_t>(m_iCaret), 1);
        m_sText = CDuiString(std::move(text));
        TextChanged();
        return;
    default:
        return;
    }
    Invalidate();
}

void CEditUI::DoEvent(TEventUI& event)
{
    if (!IsEnabled()) {
        if (event.Type == EventKillFocus)
            CLabelUI::DoEvent(event);
        return;
    }
    switch (event.Type) {
    case EventMouseEnter:
        m_bHot = true;
        Invalidate();
        return;
    case EventMouseLeave:
        m_bHot = false;
        Invalidate();
        return;
    case EventChar:
        InsertChar(event.chKey);
        return;
    case EventKeyDown:
        HandleKey(event.chKey);
        return;
    case EventButtonDown:
        // The caret goes to the end; positions inside the text are not picked by mouse.
        m_iCaret = m_sText.GetLength();
        Invalidate();
        return;
    default:
        CLabelUI::DoEvent(event);
    }
}

std::wstring CEditUI::DisplayText() const
{
    if (m_bPasswordMode)
        return std::wstring(static_cast<std::size_t>(m_sText.GetLength()), m_cPasswordChar);
    return m_sText.str();
}

void CEditUI::PaintStatusImage(Painter& painter)
{
    const std::wstring* image = &m_sNormalImage;
    if (!IsEnabled() && !m_sDisabledImage.empty())
        image = &m_sDisabledImage;
    else if (IsEnabled() && m_bFocused && !m_sFocusedImage.empty())
        image = &m_sFocusedImage;
    else if (IsEnabled() && m_bHot && !m_sHotImage.empty())
        image = &m_sHotImage;
    if (!image->empty())
        DrawImage(painter, *image);
    if (m_bFocused && IsEnabled() && (m_dwNativeBkColor >> 24))
        painter.fill_rect(TextRect(), m_dwNativeBkColor);
}

void CEditUI::PaintText(Painter& painter)
{
    if (!m_pManager)
        return;
    const FontSpec& font = m_pManager->GetFont(m_iFont);
    Rect area = TextRect();
    if (m_sText.IsEmpty() && !m_bFocused && !m_sToolTip.IsEmpty()) {
        painter.draw_text(area, m_sToolTip.str(), font, m_dwToolTipColor, m_uTextStyle);
        return;
    }
    std::wstring shown = DisplayText();
    painter.draw_text(area, shown, font, CurrentTextColor(), m_uTextStyle);
    if (!m_bFocused || !IsEnabled() || m_bReadOnly)
        return;
    // A steady caret (no blinking: that would keep a timer and the CPU busy).
    int before = measure_text(painter.cairo(), std::wstring_view(shown).substr(0, static_cast<std::size_t>(m_iCaret)), font).cx;
    int total = measure_text(painter.cairo(), shown, font).cx;
    int x = area.left;
    if (m_uTextStyle & TextCenter)
        x = area.left + (area.width() - total) / 2;
    else if (m_uTextStyle & TextRight)
        x = area.right - total;
    x += before;
    int height = font.size + 4;
    int top = area.top + (area.height() - height) / 2;
    painter.fill_rect(Rect{x, top, x + 1, top + height}, CurrentTextColor());
}

} // namespace kit

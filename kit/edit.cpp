/*
 * Keeps the text box's settings and draws it. Text set by the program is cut to m_iMaxChar, and
 * the caret and the selection's fixed end then move to its end. Attributes are looked up in this
 * class's own table first and in the label after it. Painting and caret measuring both work on
 * DisplayText, which has one character per stored character, and TextLeft turns an offset in it
 * into a window position, so highlight and caret fit masked text too.
 */
#include "kit/edit.h"

#include "kit/attribute_values.h"
#include "kit/paint_manager.h"
#include "kit/cairo_handles.h"
#include "kit/caret_offsets.h"
#include "kit/painter.h"

namespace kit {

namespace {
// Behind selected text, as desktops highlight it.
constexpr std::uint32_t kSelectionColour = 0xff3399ff;
} // namespace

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
    // Both ends must lie within the new text, because painting and editing use them as indexes;
    // equal ends leave nothing selected.
    m_iCaret = m_iAnchor = m_sText.GetLength();
}

void CEditUI::SetMaxChar(int count)
{
    if (count < 0)
        return;
    m_iMaxChar = count;
    // SetText does the cutting: with "abcdef" and a count of 4 the box keeps "abcd" and the caret
    // goes to 4. Text that fits keeps its caret.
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
             // Checked here as well, since SetMaxChar drops a negative count without telling and
             // the setter has to return false for it.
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
    // A listed name is settled here even when its value is refused; the label gets only names
    // missing from the table.
    if (std::optional<bool> taken = set_listed_attribute(Attributes(), *this, name, value))
        return *taken;
    return CLabelUI::SetAttribute(name, value);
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
    // A disabled box shows neither the focused nor the hot image. Focus wins over hover, and a
    // state without an image of its own falls through, at last to the normal image.
    if (!IsEnabled() && !m_sDisabledImage.empty())
        image = &m_sDisabledImage;
    else if (IsEnabled() && m_bFocused && !m_sFocusedImage.empty())
        image = &m_sFocusedImage;
    else if (IsEnabled() && m_bHot && !m_sHotImage.empty())
        image = &m_sHotImage;
    if (!image->empty())
        DrawImage(painter, *image);
    // The top byte is the alpha; at 0, the default, no fill covers the image.
    if (m_bFocused && IsEnabled() && (m_dwNativeBkColor >> 24))
        painter.fill_rect(TextRect(), m_dwNativeBkColor);
}

// The left edge of a text `total_width` wide, as draw_text aligns it.
int CEditUI::TextLeft(int total_width) const
{
    // With an area from 10 to 110 and text 40 wide, the result is 40 when centred, 70 when
    // right-aligned and 10 otherwise.
    Rect area = TextRect();
    if (m_uTextStyle & TextCenter)
        return area.left + (area.width() - total_width) / 2;
    if (m_uTextStyle & TextRight)
        return area.right - total_width;
    return area.left;
}

// Caret offsets of the text as drawn, measured on the window's picture.
std::vector<int> CEditUI::CaretOffsets() const
{
    cairo_surface_t* frame = m_pManager ? m_pManager->GetFrame() : nullptr;
    // One zero per caret position, so that callers can still use back() and index by the caret
    // when there is no picture to measure on.
    if (!frame)
        return std::vector<int>(static_cast<std::size_t>(m_sText.GetLength()) + 1, 0);
    CairoPtr cr(cairo_create(frame));
    return caret_offsets(cr.get(), DisplayText(), m_pManager->GetFont(m_iFont));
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
    if (!m_bFocused || !IsEnabled())
        return;
    std::vector<int> offsets = caret_offsets(painter.cairo(), shown, font);
    int left = TextLeft(offsets.back());
    int height = font.size + 4;
    int top = area.top + (area.height() - height) / 2;
    if (GetSelStart() != GetSelEnd()) {
        // The selected characters in white on the highlight.
        Rect selected{left + offsets[static_cast<std::size_t>(GetSelStart())], top,
                      left + offsets[static_cast<std::size_t>(GetSelEnd())], top + height};
        // The whole text is drawn again at the same place and the clip lets only the selected part
        // show, so no character shifts when it is selected.
        painter.push_clip(intersect(selected, area));
        painter.fill_rect(selected, kSelectionColour);
        painter.draw_text(area, shown, font, 0xffffffff, m_uTextStyle);
        painter.pop_clip();
    }
    if (m_bReadOnly)
        return;
    // A steady caret (no blinking: that would keep a timer and the CPU busy).
    int x = left + offsets[static_cast<std::size_t>(m_iCaret)];
    painter.fill_rect(Rect{x, top, x + 1, top + height}, CurrentTextColor());
}

} // namespace kit

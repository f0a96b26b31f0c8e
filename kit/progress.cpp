/*
 * Shows a value between two bounds by painting part of an image over the bar. Attributes or
 * SetValue store the numbers, FilledRect turns them into a rectangle, and PaintStatusImage draws
 * the fore image into or through that rectangle. Attribute names not listed here go on to the
 * label.
 */
#include "kit/progress.h"

#include "kit/attribute_values.h"
#include "kit/paint_manager.h"
#include "kit/painter.h"

namespace kit {
namespace {

bool assign_int(int& field, std::wstring_view text)
{
    std::optional<int> v = parse_int(text);
    if (v)
        field = *v;
    return v.has_value();
}

} // namespace

std::wstring_view CProgressUI::GetClass() const
{
    return L"ProgressUI";
}

CControlUI* CProgressUI::GetInterface(std::wstring_view name)
{
    if (name == L"Progress")
        return this;
    return CLabelUI::GetInterface(name);
}

void CProgressUI::SetValue(int value)
{
    // A value out of range is dropped, not clamped, and an equal one costs no repaint.
    if (value < m_nMin || value > m_nMax || value == m_nValue)
        return;
    m_nValue = value;
    Invalidate();
}

std::span<const Attribute<CProgressUI>> CProgressUI::Attributes()
{
    using C = CProgressUI;
    using V = std::wstring_view;
    static constexpr auto table = sorted_attributes<C>({
        {L"foreimage", [](C& c, V v) { return assign_image_ref(c.m_sForeImage, v); }},
        {L"horizontal", [](C& c, V v) { return assign_bool(c.m_bHorizontal, v); }},
        {L"isstretchfore", [](C& c, V v) { return assign_bool(c.m_bStretchForeImage, v); }},
        {L"leftstretch", [](C& c, V v) { return assign_bool(c.m_bFillFromStart, v); }},
        // The bounds and the value as written: the range is not checked here.
        {L"min", [](C& c, V v) { return assign_int(c.m_nMin, v); }},
        {L"max", [](C& c, V v) { return assign_int(c.m_nMax, v); }},
        {L"value", [](C& c, V v) { return assign_int(c.m_nValue, v); }},
    });
    return table;
}

bool CProgressUI::SetAttribute(std::wstring_view name, std::wstring_view value)
{
    // A listed name ends here even when its value is refused; an empty answer means the name is
    // not listed.
    if (std::optional<bool> taken = set_listed_attribute(Attributes(), *this, name, value))
        return *taken;
    return CLabelUI::SetAttribute(name, value);
}

Rect CProgressUI::FilledRect() const
{
    Rect filled = m_rcItem;
    // Also keeps span above zero for the divisions below.
    if (m_nMax <= m_nMin)
        return Rect{};
    long long span = m_nMax - m_nMin;
    long long done = m_nValue - m_nMin;
    // Attributes can store a value outside the bounds, so the share is held to 0..span here.
    if (done < 0)
        done = 0;
    if (done > span)
        done = span;
    if (m_bHorizontal) {
        // For bounds 0 and 200, value 50 and width 300 this is 300 * 50 / 200 = 75 pixels,
        // measured from the left or, with m_bFillFromStart off, from the right.
        int w = static_cast<int>(m_rcItem.width() * done / span);
        if (m_bFillFromStart)
            filled.right = filled.left + w;
        else
            filled.left = filled.right - w;
    } else {
        // A vertical bar grows from the bottom.
        int h = static_cast<int>(m_rcItem.height() * done / span);
        filled.top = filled.bottom - h;
    }
    return filled;
}

void CProgressUI::PaintStatusImage(Painter& painter)
{
    Rect filled = FilledRect();
    if (filled.empty() || m_sForeImage.empty() || !m_pManager)
        return;
    std::wstring error;
    std::optional<ImageRef> ref = parse_image_ref(m_sForeImage, error);
    if (!ref)
        return;
    cairo_surface_t* image = m_pManager->GetImage(*ref);
    if (!image)
        return;
    if (m_bStretchForeImage) {
        painter.draw_image(image, filled, *ref);
        return;
    }
    // Unstretched: the image covers the bar and the filled part uncovers it.
    painter.push_clip(filled);
    // Laid out for the whole bar, so the image stays still as the filled part grows.
    painter.draw_image(image, m_rcItem, *ref);
    painter.pop_clip();
}

} // namespace kit

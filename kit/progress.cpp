#include "kit/progress.h"

#include "kit/attribute_values.h"
#include "kit/paint_manager.h"
#include "kit/painter.h"

namespace kit {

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
    if (value < m_nMin || value > m_nMax || value == m_nValue)
        return;
    m_nValue = value;
    Invalidate();
}

bool CProgressUI::SetAttribute(std::wstring_view name, std::wstring_view value)
{
    auto is = [&](std::wstring_view n) { return equals_ignoring_case(name, n); };
    if (is(L"foreimage"))
        return assign_image_ref(m_sForeImage, value);
    if (is(L"horizontal"))
        return assign_bool(m_bHorizontal, value);
    if (is(L"isstretchfore"))
        return assign_bool(m_bStretchForeImage, value);
    if (is(L"leftstretch"))
        return assign_bool(m_bFillFromStart, value);
    if (is(L"min") || is(L"max") || is(L"value")) {
        std::optional<int> v = parse_int(value);
        if (!v)
            return false;
        if (is(L"min"))
            m_nMin = *v;
        else if (is(L"max"))
            m_nMax = *v;
        else
            m_nValue = *v;
        return true;
    }
    return CLabelUI::SetAttribute(name, value);
}

Rect CProgressUI::FilledRect() const
{
    Rect filled = m_rcItem;
    if (m_nMax <= m_nMin)
        return Rect{};
    long long span = m_nMax - m_nMin;
    long long done = m_nValue - m_nMin;
    if (done < 0)
        done = 0;
    if (done > span)
        done = span;
    if (m_bHorizontal) {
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
    painter.draw_image(image, m_rcItem, *ref);
    painter.pop_clip();
}

} // namespace kit

#include "kit/option.h"

#include "kit/attribute_values.h"
#include "kit/paint_manager.h"

namespace kit {

std::wstring_view COptionUI::GetClass() const
{
    return L"OptionUI";
}

CControlUI* COptionUI::GetInterface(std::wstring_view name)
{
    if (name == L"Option")
        return this;
    return CButtonUI::GetInterface(name);
}

bool COptionUI::SetAttribute(std::wstring_view name, std::wstring_view value)
{
    auto is = [&](std::wstring_view n) { return equals_ignoring_case(name, n); };
    if (is(L"group")) {
        m_sGroupName = value;
        return true;
    }
    if (is(L"selected")) {
        std::optional<bool> v = parse_bool(value);
        if (v)
            Selected(*v, false);
        return v.has_value();
    }
    if (is(L"selectedimage"))
        return assign_image_ref(m_sSelectedImage, value);
    if (is(L"selectedhotimage"))
        return assign_image_ref(m_sSelectedHotImage, value);
    if (is(L"foreimage"))
        return assign_image_ref(m_sForeImage, value);
    if (is(L"selectedtextcolor"))
        return assign_color(m_dwSelectedTextColor, value);
    return CButtonUI::SetAttribute(name, value);
}

void COptionUI::Selected(bool selected, bool notify)
{
    if (m_bSelected == selected)
        return;
    m_bSelected = selected;
    if (selected && !m_sGroupName.empty() && m_pManager) {
        for (COptionUI* other : GetGroupMembers())
            if (other != this)
                other->Selected(false, notify);
    }
    Invalidate();
    if (notify && m_pManager)
        m_pManager->SendNotify(this, NotifySelectChanged);
}

std::vector<COptionUI*> COptionUI::GetGroupMembers() const
{
    std::vector<COptionUI*> members;
    CControlUI* root = m_pManager ? m_pManager->GetRoot() : nullptr;
    if (!root || m_sGroupName.empty())
        return members;
    root->ForEach([&](CControlUI* c) {
        auto* option = static_cast<COptionUI*>(c->GetInterface(L"Option"));
        if (option && option->m_sGroupName == m_sGroupName)
            members.push_back(option);
    });
    return members;
}

bool COptionUI::Activate()
{
    // The click goes out first, so its handlers still see the old state.
    if (!CButtonUI::Activate())
        return false;
    if (!m_sGroupName.empty())
        Selected(true);
    else
        Selected(!m_bSelected);
    return true;
}

void COptionUI::PaintStatusImage(Painter& painter)
{
    bool drawn = false;
    if (m_bSelected && !IsEnabled())
        drawn = DrawStateImage(painter, {&m_sDisabledImage, &m_sSelectedImage});
    else if (m_bSelected && m_bHot)
        drawn = DrawStateImage(painter, {&m_sSelectedHotImage, &m_sSelectedImage});
    else if (m_bSelected)
        drawn = DrawStateImage(painter, {&m_sSelectedImage});
    if (!drawn)
        CButtonUI::PaintStatusImage(painter);
    if (!m_sForeImage.empty())
        DrawImage(painter, m_sForeImage);
}

std::uint32_t COptionUI::CurrentTextColor() const
{
    if (m_bSelected && IsEnabled() && m_dwSelectedTextColor)
        return m_dwSelectedTextColor;
    return CButtonUI::CurrentTextColor();
}

std::wstring_view CCheckBoxUI::GetClass() const
{
    return L"CheckBoxUI";
}

CControlUI* CCheckBoxUI::GetInterface(std::wstring_view name)
{
    if (name == L"CheckBox")
        return this;
    return COptionUI::GetInterface(name);
}

bool CCheckBoxUI::SetAttribute(std::wstring_view name, std::wstring_view value)
{
    // A check box stands alone.
    if (equals_ignoring_case(name, L"group"))
        return false;
    return COptionUI::SetAttribute(name, value);
}

} // namespace kit

/*
 * Keeps a button's selected state, alone or within a named group where selecting one member clears
 * the others. A click runs Activate, which passes through CButtonUI first and then calls Selected;
 * that method updates the group, repaints and notifies. A check box is the same control with the
 * group attribute refused.
 */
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

std::span<const Attribute<COptionUI>> COptionUI::Attributes()
{
    using C = COptionUI;
    using V = std::wstring_view;
    static constexpr auto table = sorted_attributes<C>({
        {L"group", [](C& c, V v) { c.m_sGroupName = v; return true; }},
        {L"selected",
         [](C& c, V v) {
             // Quietly: the window's handlers are not attached while a layout is read.
             std::optional<bool> on = parse_bool(v);
             if (on)
                 c.Selected(*on, false);
             return on.has_value();
         }},
        {L"selectedimage", [](C& c, V v) { return assign_image_ref(c.m_sSelectedImage, v); }},
        {L"selectedhotimage", [](C& c, V v) { return assign_image_ref(c.m_sSelectedHotImage, v); }},
        {L"foreimage", [](C& c, V v) { return assign_image_ref(c.m_sForeImage, v); }},
        {L"selectedtextcolor", [](C& c, V v) { return assign_color(c.m_dwSelectedTextColor, v); }},
    });
    return table;
}

bool COptionUI::SetAttribute(std::wstring_view name, std::wstring_view value)
{
    if (std::optional<bool> taken = set_listed_attribute(Attributes(), *this, name, value))
        return *taken;
    return CButtonUI::SetAttribute(name, value);
}

void COptionUI::Selected(bool selected, bool notify)
{
    if (m_bSelected == selected)
        return;
    // The state is stored before the others are cleared, so a handler called for another member
    // already sees this one selected. Clearing passes false, which skips the group loop, so that
    // loop is not entered again. With A selected, selecting B sends the notification for A first,
    // then for B.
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
    // The search starts at the window's root, so members need not share a parent; the result can
    // include this option itself, which is why Selected skips it.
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
    // A click can only switch a grouped option on, so clicking the selected one leaves it
    // selected; an ungrouped one toggles.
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
    // An unselected option, or a selected one whose images were not drawn, falls back to the
    // button's image; the foreground image then goes on top in either case.
    if (!drawn)
        CButtonUI::PaintStatusImage(painter);
    if (!m_sForeImage.empty())
        DrawImage(painter, m_sForeImage);
}

std::uint32_t COptionUI::CurrentTextColor() const
{
    // Colour 0 counts as not set, so the button's colour applies.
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

std::span<const Attribute<CCheckBoxUI>> CCheckBoxUI::Attributes()
{
    using C = CCheckBoxUI;
    using V = std::wstring_view;
    static constexpr auto table = sorted_attributes<C>({
        // A check box stands alone.
        {L"group", [](C&, V) { return false; }},
    });
    return table;
}

bool CCheckBoxUI::SetAttribute(std::wstring_view name, std::wstring_view value)
{
    // The refusal works because a listed name ends here with false; left out of the table, "group"
    // would go on to COptionUI, which accepts it.
    if (std::optional<bool> taken = set_listed_attribute(Attributes(), *this, name, value))
        return *taken;
    return COptionUI::SetAttribute(name, value);
}

} // namespace kit

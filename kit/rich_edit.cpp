/*
 * Sets up a label for long text through its text style alone, and adds one attribute that is
 * checked but stored nowhere.
 */
#include "kit/rich_edit.h"

#include "kit/attribute_values.h"

namespace kit {

CRichEditUI::CRichEditUI()
{
    // Assigned, not combined, so the style set by the label is replaced as a whole.
    m_uTextStyle = TextTop | TextWordBreak | TextEndEllipsis;
}

std::wstring_view CRichEditUI::GetClass() const
{
    return L"RichEditUI";
}

CControlUI* CRichEditUI::GetInterface(std::wstring_view name)
{
    if (name == L"RichEdit")
        return this;
    return CLabelUI::GetInterface(name);
}

std::span<const Attribute<CRichEditUI>> CRichEditUI::Attributes()
{
    using C = CRichEditUI;
    using V = std::wstring_view;
    static constexpr auto table = sorted_attributes<C>({
        // The box is always read-only; the attribute is taken so layouts may say so.
        {L"readonly", [](C&, V v) { return parse_bool(v).has_value(); }},
    });
    return table;
}

bool CRichEditUI::SetAttribute(std::wstring_view name, std::wstring_view value)
{
    // A readonly value that does not parse as a bool is refused here and not offered to the label.
    if (std::optional<bool> taken = set_listed_attribute(Attributes(), *this, name, value))
        return *taken;
    return CLabelUI::SetAttribute(name, value);
}

} // namespace kit

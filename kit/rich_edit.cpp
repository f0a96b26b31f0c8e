#include "kit/rich_edit.h"

#include "kit/attribute_values.h"

namespace kit {

CRichEditUI::CRichEditUI()
{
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

bool CRichEditUI::SetAttribute(std::wstring_view name, std::wstring_view value)
{
    // The box is always read-only; the attribute is taken so layouts may say so.
    if (equals_ignoring_case(name, L"readonly"))
        return parse_bool(value).has_value();
    return CLabelUI::SetAttribute(name, value);
}

} // namespace kit

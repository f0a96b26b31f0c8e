#pragma once

#include "kit/label.h"

// A read-only text box for longer texts: wraps words over several lines and
// ends with an ellipsis when the text does not fit.
namespace kit {

class CRichEditUI : public CLabelUI {
public:
    CRichEditUI();
    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;
    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;

private:
    static std::span<const Attribute<CRichEditUI>> Attributes();
};

} // namespace kit

#pragma once

#include "kit/container.h"

// Containers that stack their visible, non-floating children along one
// axis. A child with a fixed size along the axis gets it; the others share
// what is left equally. Paddings are kept around each child, the child
// padding between neighbours. Hidden children take no room at all.
namespace kit {

class CVerticalLayoutUI : public CContainerUI {
public:
    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;
    void SetPos(const Rect& rc) override;
};

class CHorizontalLayoutUI : public CContainerUI {
public:
    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;
    void SetPos(const Rect& rc) override;
};

} // namespace kit

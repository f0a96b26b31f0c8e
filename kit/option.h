#pragma once

#include "kit/button.h"

#include <vector>

// A button with a selected state. A click toggles it; options that share a
// group name exclude each other (a click on a selected one keeps it
// selected). Every change of the state sends notification 25.
namespace kit {

class COptionUI : public CButtonUI {
public:
    ~COptionUI() override = default;
    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;
    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
    bool Activate() override;

    bool IsSelected() const { return m_bSelected; }
    // Sets the state; on a change clears the other options of the group and
    // sends NotifySelectChanged when `notify` is set.
    virtual void Selected(bool selected, bool notify = true);
    const std::wstring& GetGroup() const { return m_sGroupName; }
    void SetGroup(std::wstring_view group) { m_sGroupName = group; }
    // Every option of the window in this one's group (this one included),
    // in layout order; empty without a group or a window.
    std::vector<COptionUI*> GetGroupMembers() const;

protected:
    void PaintStatusImage(Painter& painter) override;
    std::uint32_t CurrentTextColor() const override;

    bool m_bSelected = false;
    std::wstring m_sGroupName;
    std::wstring m_sSelectedImage;
    std::wstring m_sSelectedHotImage;
    std::wstring m_sForeImage;
    std::uint32_t m_dwSelectedTextColor = 0;

private:
    static std::span<const Attribute<COptionUI>> Attributes();
};

// An option without a group: each click toggles it.
class CCheckBoxUI : public COptionUI {
public:
    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;
    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;

private:
    static std::span<const Attribute<CCheckBoxUI>> Attributes();
};

} // namespace kit

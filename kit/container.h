#pragma once

#include "kit/control.h"

#include <memory>
#include <vector>

// A control holding other controls. It owns its children. The plain
// container gives every child the whole inner area; the vertical and
// horizontal layouts stack them.
namespace kit {

class CContainerUI : public CControlUI {
public:
    CContainerUI();
    ~CContainerUI() override;

    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;

    // Takes ownership of `child`; false (and the child is deleted) for null.
    bool Add(CControlUI* child);
    bool AddAt(CControlUI* child, int index);
    // Removes and deletes the child.
    bool Remove(CControlUI* child);
    void RemoveAll();
    int GetCount() const { return static_cast<int>(m_items.size()); }
    CControlUI* GetItemAt(int index) const;
    int GetItemIndex(CControlUI* child) const;

    const Margins& GetInset() const { return m_rcInset; }
    void SetInset(const Margins& inset);
    int GetChildPadding() const { return m_iChildPadding; }
    void SetChildPadding(int padding);

    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible) override;
    void SetPos(const Rect& rc) override;
    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
    void DoPaint(Painter& painter, const Rect& dirty) override;
    // A child paints every pixel of `area` opaque (and no rounded border
    // clips it).
    bool CoversOpaquely(const Rect& area) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) override;
    CControlUI* FindControlAt(Point pt) override;
    CControlUI* FindControlByName(std::wstring_view name) override;
    void ForEach(const std::function<void(CControlUI*)>& visit) override;

protected:
    // The area inside the inset.
    Rect ContentRect() const { return shrink(m_rcItem, m_rcInset); }
    // Places a floating child relative to this container's corner.
    void SetFloatPos(CControlUI* child);
    // Children that take part in stacking: visible and not floating.
    std::vector<CControlUI*> StackedItems() const;

    std::vector<std::unique_ptr<CControlUI>> m_items;
    Margins m_rcInset;
    int m_iChildPadding = 0;

private:
    static std::span<const Attribute<CContainerUI>> Attributes();
};

} // namespace kit

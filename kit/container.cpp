/*
 * Owns an ordered list of child controls and passes layout, painting, visibility, manager changes
 * and lookups down to them. SetPos gives the visible children their rectangles, which DoPaint and
 * FindControlAt then rely on, so layout has to run before either gives useful results. List order
 * is also the stacking order: painting runs forwards and hit testing backwards. Changes to the
 * list, the inset or the child padding made through the methods end in NeedParentUpdate, which
 * asks for a new layout.
 */
#include "kit/container.h"

#include "kit/attribute_values.h"
#include "kit/paint_manager.h"
#include "kit/painter.h"

#include <algorithm>

namespace kit {

CContainerUI::CContainerUI() = default;

CContainerUI::~CContainerUI()
{
    // Children go first, while this container is still whole.
    m_items.clear();
}

std::wstring_view CContainerUI::GetClass() const
{
    return L"ContainerUI";
}

CControlUI* CContainerUI::GetInterface(std::wstring_view name)
{
    if (name == L"Container")
        return this;
    return CControlUI::GetInterface(name);
}

bool CContainerUI::Add(CControlUI* child)
{
    return AddAt(child, GetCount());
}

bool CContainerUI::AddAt(CControlUI* child, int index)
{
    if (!child)
        return false;
    // Ownership passes here, before the index check: a bad index destroys the child, so the caller
    // must not touch or free it after a refusal. An index equal to GetCount() is allowed and
    // appends.
    std::unique_ptr<CControlUI> owned(child);
    if (index < 0 || index > GetCount())
        return false;
    child->SetInternVisible(IsVisible());
    if (m_pManager)
        child->SetManager(m_pManager, this, true);
    else
        child->SetManager(nullptr, this, false);
    m_items.insert(m_items.begin() + index, std::move(owned));
    NeedParentUpdate();
    return true;
}

bool CContainerUI::Remove(CControlUI* child)
{
    auto it = std::find_if(m_items.begin(), m_items.end(), [&](const auto& p) { return p.get() == child; });
    if (it == m_items.end())
        return false;
    // The child's rectangle must be read before the erase below, which destroys the child; the
    // caller's pointer is dangling once Remove returns true.
    if (m_pManager)
        m_pManager->Invalidate(child->GetPos());
    m_items.erase(it);
    NeedParentUpdate();
    return true;
}

void CContainerUI::RemoveAll()
{
    m_items.clear();
    NeedParentUpdate();
}

CControlUI* CContainerUI::GetItemAt(int index) const
{
    if (index < 0 || index >= GetCount())
        return nullptr;
    return m_items[static_cast<std::size_t>(index)].get();
}

int CContainerUI::GetItemIndex(CControlUI* child) const
{
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == child)
            return static_cast<int>(i);
    return -1;
}

void CContainerUI::SetInset(const Margins& inset)
{
    m_rcInset = inset;
    NeedParentUpdate();
}

void CContainerUI::SetChildPadding(int padding)
{
    m_iChildPadding = padding;
    NeedParentUpdate();
}

void CContainerUI::SetVisible(bool visible)
{
    if (m_bVisible == visible)
        return;
    CControlUI::SetVisible(visible);
    // Children receive the container's resulting visibility, not the argument, because IsVisible()
    // may also depend on the state handed down from above.
    for (auto& item : m_items)
        item->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool visible)
{
    CControlUI::SetInternVisible(visible);
    for (auto& item : m_items)
        item->SetInternVisible(IsVisible());
}

// Places a floating child relative to the container's top left corner, ignoring inset and padding.
// A fixed size wins over the size of the float rectangle; if neither is positive, the child
// reaches to the container's far edge. With the container at left 100 and 300 wide, and a float
// left of 20 without a width, cx is 280 and the child spans 120 to 400.
void CContainerUI::SetFloatPos(CControlUI* child)
{
    const Rect& pos = child->GetFloatPos();
    int cx = child->GetFixedWidth() > 0 ? child->GetFixedWidth() : pos.width();
    int cy = child->GetFixedHeight() > 0 ? child->GetFixedHeight() : pos.height();
    if (cx <= 0)
        cx = m_rcItem.width() - pos.left;
    if (cy <= 0)
        cy = m_rcItem.height() - pos.top;
    int left = m_rcItem.left + pos.left;
    int top = m_rcItem.top + pos.top;
    child->SetPos(Rect{left, top, left + cx, top + cy});
}

std::vector<CControlUI*> CContainerUI::StackedItems() const
{
    std::vector<CControlUI*> items;
    for (const auto& item : m_items)
        if (item->IsOwnVisible() && !item->IsFloat())
            items.push_back(item.get());
    return items;
}

// Lays each non-floating child over the same content area, so such children overlap instead of
// being stacked.
void CContainerUI::SetPos(const Rect& rc)
{
    CControlUI::SetPos(rc);
    Rect content = ContentRect();
    for (auto& item : m_items) {
        if (!item->IsOwnVisible())
            continue;
        if (item->IsFloat()) {
            SetFloatPos(item.get());
            continue;
        }
        const Margins& pad = item->GetPadding();
        Rect area = shrink(content, pad);
        Size want = item->EstimateSize(Size{area.width(), area.height()});
        // An estimate shrinks the area only when it is positive and smaller. In an area 200 wide,
        // a wish of 80 gives 80, while 0 or 250 leaves the full 200.
        if (want.cx > 0 && want.cx < area.width())
            area.right = area.left + want.cx;
        if (want.cy > 0 && want.cy < area.height())
            area.bottom = area.top + want.cy;
        item->SetPos(area);
    }
}

std::span<const Attribute<CContainerUI>> CContainerUI::Attributes()
{
    using C = CContainerUI;
    using V = std::wstring_view;
    // Entries may be listed in any order, since sorted_attributes sorts them for the binary search
    // in set_listed_attribute.
    static constexpr auto table = sorted_attributes<C>({
        {L"inset",
         [](C& c, V v) {
             std::optional<Margins> m = parse_margins(v);
             if (m)
                 c.m_rcInset = *m;
             return m.has_value();
         }},
        {L"childpadding",
         [](C& c, V v) {
             std::optional<int> padding = parse_pixels(v);
             if (padding)
                 c.m_iChildPadding = *padding;
             return padding.has_value();
         }},
    });
    return table;
}

bool CContainerUI::SetAttribute(std::wstring_view name, std::wstring_view value)
{
    // A listed name with an unreadable value returns false here and is not offered to the base;
    // only an unlisted name goes on to CControlUI.
    if (std::optional<bool> taken = set_listed_attribute(Attributes(), *this, name, value))
        return *taken;
    return CControlUI::SetAttribute(name, value);
}

void CContainerUI::DoPaint(Painter& painter, const Rect& dirty)
{
    Rect area = intersect(dirty, m_rcItem);
    if (area.empty() || !IsVisible())
        return;
    // The container's own background is left out where a child paints
    // over all of it (an opaque animation filling it, frame after frame).
    bool hidden = std::any_of(m_items.begin(), m_items.end(), [&](const auto& item) {
        return item->IsOwnVisible() && item->CoversOpaquely(area);
    });
    // The paint rectangle is still recorded when the base painting is skipped.
    if (hidden)
        m_rcPaint = area;
    else
        CControlUI::DoPaint(painter, dirty);
    bool rounded = m_cxyBorderRound.cx > 0 && m_cxyBorderRound.cy > 0;
    if (rounded)
        painter.push_round_clip(m_rcItem, m_cxyBorderRound.cx, m_cxyBorderRound.cy);
    for (auto& item : m_items) {
        // Leaves the loop rather than the method, so that the rounded clip pushed above is still
        // popped.
        if (painter.done())
            break;
        // Floating children may overhang the container; others are clipped to it.
        Rect child_dirty = item->IsFloat() ? dirty : area;
        if (item->IsOwnVisible() && !intersect(child_dirty, item->GetPos()).empty())
            item->DoPaint(painter, child_dirty);
        // Reported for each child the loop reaches, including hidden ones and those outside the
        // dirty area.
        painter.passed(item.get());
    }
    if (rounded)
        painter.pop_clip();
}

// True only if a single visible child covers the whole area; two children covering half each do
// not count. The area must lie fully inside the container, and rounded corners rule it out because
// the clip leaves the corners unpainted.
bool CContainerUI::CoversOpaquely(const Rect& area)
{
    if (!IsVisible() || area.empty() || intersect(area, m_rcItem) != area)
        return false;
    if (m_cxyBorderRound.cx > 0 && m_cxyBorderRound.cy > 0)
        return false;
    return std::any_of(m_items.begin(), m_items.end(),
                       [&](const auto& item) { return item->IsOwnVisible() && item->CoversOpaquely(area); });
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init)
{
    // Children get this container as their parent, while the container itself gets the parent
    // passed in.
    for (auto& item : m_items)
        item->SetManager(manager, this, init);
    CControlUI::SetManager(manager, parent, init);
}

CControlUI* CContainerUI::FindControlAt(Point pt)
{
    if (!IsVisible() || !m_rcItem.contains(pt))
        return nullptr;
    // Later children are painted over earlier ones, so they are hit first.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
        if (CControlUI* hit = (*it)->FindControlAt(pt))
            return hit;
    // Turning the mouse off affects only the container itself: its children were already tried,
    // and null lets the caller look further.
    return m_bMouseEnabled ? this : nullptr;
}

CControlUI* CContainerUI::FindControlByName(std::wstring_view name)
{
    if (m_sName.str() == name)
        return this;
    for (auto& item : m_items)
        if (CControlUI* found = item->FindControlByName(name))
            return found;
    return nullptr;
}

// Visits the container before its children, depth first. The callback must not add or remove
// children of a container being walked, as that would invalidate the loop's iterators.
void CContainerUI::ForEach(const std::function<void(CControlUI*)>& visit)
{
    visit(this);
    for (auto& item : m_items)
        item->ForEach(visit);
}

} // namespace kit

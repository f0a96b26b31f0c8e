/*
 * Places children one after another, down or across, with a single routine for both directions.
 * The two SetPos methods store the new rectangle, place floating children on their own, then pass
 * the remaining visible ones to stack_children with an Axis that maps "main" and "cross" to the
 * right coordinates. That routine first measures the children and adds up the fixed room, then
 * hands out positions.
 */
#include "kit/box_layouts.h"

#include "kit/attribute_values.h"

#include <algorithm>

namespace kit {
namespace {

// Views of a rectangle, size or margins along the stacking axis ("main")
// and across it ("cross"), so one routine serves both layouts.
struct Axis {
    // True stacks from top to bottom, with height as the main length; false stacks from left to
    // right, with width as the main length.
    bool vertical;

    int main(Size s) const { return vertical ? s.cy : s.cx; }
    int cross(Size s) const { return vertical ? s.cx : s.cy; }
    int main_before(const Margins& m) const { return vertical ? m.top : m.left; }
    int main_after(const Margins& m) const { return vertical ? m.bottom : m.right; }
    int cross_before(const Margins& m) const { return vertical ? m.left : m.top; }
    int cross_after(const Margins& m) const { return vertical ? m.right : m.bottom; }
    int main_start(const Rect& r) const { return vertical ? r.top : r.left; }
    int cross_start(const Rect& r) const { return vertical ? r.left : r.top; }
    int main_length(const Rect& r) const { return vertical ? r.height() : r.width(); }
    int cross_length(const Rect& r) const { return vertical ? r.width() : r.height(); }
    int min_main(const CControlUI* c) const { return vertical ? c->GetMinHeight() : c->GetMinWidth(); }
    int max_main(const CControlUI* c) const { return vertical ? c->GetMaxHeight() : c->GetMaxWidth(); }
    int min_cross(const CControlUI* c) const { return vertical ? c->GetMinWidth() : c->GetMinHeight(); }
    int max_cross(const CControlUI* c) const { return vertical ? c->GetMaxWidth() : c->GetMaxHeight(); }

    // The way back from axis terms to a rectangle; positions and lengths go in, edges come out.
    Rect make(int main_pos, int main_len, int cross_pos, int cross_len) const
    {
        if (vertical)
            return Rect{cross_pos, main_pos, cross_pos + cross_len, main_pos + main_len};
        return Rect{main_pos, cross_pos, main_pos + main_len, cross_pos + cross_len};
    }
};

int clamp_size(int value, int lo, int hi)
{
    // std::clamp is undefined when hi is below lo. Raising hi first makes the minimum win over a
    // smaller maximum.
    if (hi < lo)
        hi = lo;
    return std::clamp(value, lo, hi);
}

// Works in two passes, since the share of a stretching child is known only once the fixed sizes,
// paddings and gaps are summed. A wanted main size of 0 or less marks a child as stretching. With
// a content length of 101, a child padding of 5, one child of 30 and two stretching ones, the
// fixed total is 40 and 61 remain: the stretching children get 30 and 31, if no padding or limit
// intervenes.
void stack_children(const std::vector<CControlUI*>& items, const Rect& content, int child_padding, Axis axis)
{
    if (items.empty())
        return;
    Size available{content.width(), content.height()};
    std::vector<Size> wanted;
    // There is one gap fewer than there are children. The early return for an empty list keeps
    // size() - 1 from wrapping around.
    long long fixed_total = static_cast<long long>(child_padding) * static_cast<long long>(items.size() - 1);
    int stretch_count = 0;
    for (CControlUI* item : items) {
        Size want = item->EstimateSize(available);
        wanted.push_back(want);
        const Margins& pad = item->GetPadding();
        fixed_total += axis.main_before(pad) + axis.main_after(pad);
        if (axis.main(want) > 0)
            fixed_total += clamp_size(axis.main(want), axis.min_main(item), axis.max_main(item));
        else
            ++stretch_count;
    }
    // Becomes 0 when the fixed children already need more than the content offers; they then run
    // past its end instead of shrinking.
    int remaining = static_cast<int>(std::clamp<long long>(axis.main_length(content) - fixed_total, 0, kMaxPixels));
    int share = stretch_count ? remaining / stretch_count : 0;
    int leftover = stretch_count ? remaining - share * stretch_count : 0;

    long long pos = axis.main_start(content);
    for (std::size_t i = 0; i < items.size(); ++i) {
        CControlUI* item = items[i];
        const Margins& pad = item->GetPadding();
        int length;
        if (axis.main(wanted[i]) > 0) {
            length = clamp_size(axis.main(wanted[i]), axis.min_main(item), axis.max_main(item));
        } else {
            // The last stretching child takes the rounding remainder.
            length = share + (--stretch_count == 0 ? leftover : 0);
            // Limits apply after the split, so a child held at its minimum or maximum leaves the
            // shares of the others as they are.
            length = clamp_size(length, axis.min_main(item), axis.max_main(item));
        }
        int cross_room = axis.cross_length(content) - axis.cross_before(pad) - axis.cross_after(pad);
        // Without a wanted cross size the child fills the room between its paddings, or gets 0
        // when the paddings exceed that room.
        int cross = axis.cross(wanted[i]) > 0 ? axis.cross(wanted[i]) : std::max(cross_room, 0);
        cross = clamp_size(cross, axis.min_cross(item), axis.max_cross(item));
        pos += axis.main_before(pad);
        // Rows past any real window are kept within int by clamping.
        int at = static_cast<int>(std::clamp<long long>(pos, -16LL * kMaxPixels, 16LL * kMaxPixels));
        item->SetPos(axis.make(at, length, axis.cross_start(content) + axis.cross_before(pad), cross));
        pos += length + axis.main_after(pad) + child_padding;
    }
}

} // namespace

std::wstring_view CVerticalLayoutUI::GetClass() const
{
    return L"VerticalLayoutUI";
}

CControlUI* CVerticalLayoutUI::GetInterface(std::wstring_view name)
{
    if (name == L"VerticalLayout")
        return this;
    return CContainerUI::GetInterface(name);
}

void CVerticalLayoutUI::SetPos(const Rect& rc)
{
    // Calls CControlUI directly, because CContainerUI::SetPos would spread the children over the
    // whole content area. It comes first since SetFloatPos and ContentRect work from m_rcItem.
    CControlUI::SetPos(rc);
    for (auto& item : m_items)
        if (item->IsOwnVisible() && item->IsFloat())
            SetFloatPos(item.get());
    stack_children(StackedItems(), ContentRect(), m_iChildPadding, Axis{true});
}

std::wstring_view CHorizontalLayoutUI::GetClass() const
{
    return L"HorizontalLayoutUI";
}

CControlUI* CHorizontalLayoutUI::GetInterface(std::wstring_view name)
{
    if (name == L"HorizontalLayout")
        return this;
    return CContainerUI::GetInterface(name);
}

void CHorizontalLayoutUI::SetPos(const Rect& rc)
{
    CControlUI::SetPos(rc);
    for (auto& item : m_items)
        if (item->IsOwnVisible() && item->IsFloat())
            SetFloatPos(item.get());
    stack_children(StackedItems(), ContentRect(), m_iChildPadding, Axis{false});
}

} // namespace kit

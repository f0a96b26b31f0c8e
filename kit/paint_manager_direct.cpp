#include "kit/paint_manager.h"

#include "kit/box_layouts.h"
#include "kit/container.h"
#include "kit/control.h"
#include "kit/painter.h"
#include "kit/window_shadow.h"

#include <typeinfo>

// A change a control writes straight into the window's picture: an
// animation's next frame writes only its changed pixels, and the areas
// that other controls, the edge line and the rounded corners paint over
// are repainted as usual, so the picture ends as a full repaint would.
namespace kit {
namespace {

// The control's own painting (its children aside) changes no pixel: a
// plain control or layout with no background colour, image or border. Any
// other class counts as painting.
bool paints_nothing_of_its_own(const CControlUI& control)
{
    const std::type_info& type = typeid(control);
    bool plain = type == typeid(CControlUI) || type == typeid(CContainerUI) || type == typeid(CVerticalLayoutUI) ||
                 type == typeid(CHorizontalLayoutUI);
    return plain && (control.GetBkColor() >> 24) == 0 && control.GetBkImage().empty() && !control.HasBorder();
}

// Walks the tree in the order it paints, to find what is painted over
// `target` within `area`.
class PaintedOver {
public:
    PaintedOver(const CControlUI* target, const Rect& area) : target_(target), area_(area) {}

    // False when a full repaint is needed: the target is not in the tree,
    // or a rounded container clips it.
    bool walk(CControlUI* node, const Rect& clip)
    {
        if (!node->IsVisible())
            return true;
        Rect paints = intersect(clip, node->GetPos());
        auto* container = dynamic_cast<CContainerUI*>(node);
        if (found_) {
            // Painted after the target: over it where it paints at all.
            Rect piece = intersect(paints, area_);
            if (piece.empty())
                return true;
            if (!paints_nothing_of_its_own(*node)) {
                over_.push_back(piece);
                return true;
            }
            if (!container)
                return true;
        } else if (node == target_) {
            found_ = true;
            target_clip_ = paints;
            return true;
        }
        if (!container)
            return true;
        bool was_found = found_;
        Size round = container->GetBorderRound();
        for (int i = 0; i < container->GetCount(); ++i) {
            CControlUI* child = container->GetItemAt(i);
            if (!child || !child->IsOwnVisible())
                continue;
            // As the container paints: floating children may overhang it.
            if (!walk(child, child->IsFloat() ? clip : paints))
                return false;
        }
        return !(found_ && !was_found && round.cx > 0 && round.cy > 0);
    }

    bool found() const { return found_; }
    // Where the target itself paints.
    const Rect& target_clip() const { return target_clip_; }
    std::vector<Rect>& over() { return over_; }

private:
    const CControlUI* target_;
    Rect area_;
    bool found_ = false;
    Rect target_clip_;
    std::vector<Rect> over_;
};

} // namespace

// Within a paint: true when `control` wrote its change within `area` and
// what others paint there has been repainted; false, having painted
// nothing, when `area` must be painted as usual.
bool CPaintManagerUI::PaintDirectly(Painter& painter, cairo_surface_t* frame, CControlUI* control, const Rect& area)
{
    int width = m_szClient.cx, height = m_szClient.cy;
    bool rounded = m_szRoundCorner.cx > 0 && m_szRoundCorner.cy > 0;
    int corner_x = std::min(m_szRoundCorner.cx, width / 2) + 1;
    int corner_y = std::min(m_szRoundCorner.cy, height / 2) + 1;
    if (!control || !m_pRoot || !m_tooltipText.empty() || (rounded && (2 * corner_x > width || 2 * corner_y > height)))
        return false;
    PaintedOver walk(control, area);
    if (!walk.walk(m_pRoot.get(), Rect{0, 0, width, height}) || !walk.found())
        return false;
    Rect written = intersect(area, walk.target_clip());
    if (written.empty() || !control->PaintDirect(frame, written))
        return false;
    std::vector<Rect>& repaint = walk.over();
    if (m_bEdgeLine)
        for (const Rect& strip : m_edge.areas(m_szClient, m_szRoundCorner))
            if (Rect piece = intersect(strip, area); !piece.empty())
                repaint.push_back(piece);
    if (rounded)
        for (const Rect& corner : {Rect{0, 0, corner_x, corner_y}, Rect{width - corner_x, 0, width, corner_y},
                                   Rect{0, height - corner_y, corner_x, height},
                                   Rect{width - corner_x, height - corner_y, width, height}})
            if (Rect piece = intersect(corner, area); !piece.empty())
                repaint.push_back(piece);
    PaintRects(painter, repaint);
    return true;
}

} // namespace kit

#include "kit/paint_manager.h"

#include "kit/control.h"
#include "kit/painter.h"
#include "kit/tooltip.h"
#include "kit/window_backend.h"
#include "kit/window_messages.h"
#include "kit/window_shadow.h"
#include "platform/queue/window_registry.h"

#include <algorithm>

// The paint manager's painting: collecting the dirty part of the window,
// laying it out again when asked, and painting it into the frame.
namespace kit {

void CPaintManagerUI::Invalidate(const Rect& rc)
{
    m_threadChecker.check();
    Rect clipped = intersect(rc, Rect{0, 0, m_szClient.cx, m_szClient.cy});
    if (clipped.empty())
        return;
    // One bounding rectangle is kept: 0,0,10,10 and 90,90,100,100 together make 0,0,100,100 dirty.
    m_rcDirty = unite(m_rcDirty, clipped);
    SchedulePaint();
}

void CPaintManagerUI::NeedUpdate()
{
    m_bUpdateNeeded = true;
    Invalidate(Rect{0, 0, m_szClient.cx, m_szClient.cy});
}

void CPaintManagerUI::SchedulePaint()
{
    // Keeps at most one paint message on its way. The flag takes the result of the post, so after
    // a failure the next invalidation tries again.
    if (!m_bPaintPosted && m_hWnd)
        m_bPaintPosted = platform::post_message(m_hWnd, WM_KIT_PAINT, 0, 0);
}

void CPaintManagerUI::EnsureFrame()
{
    if (m_szClient == Size{})
        m_szClient = m_szInit;
    if (m_szClient.cx <= 0 || m_szClient.cy <= 0)
        return;
    bool fresh = false;
    cairo_surface_t* lent = m_backend ? m_backend->paint_target(m_szClient, fresh) : nullptr;
    if (lent) {
        if (fresh || lent != m_backendFrame)
            m_rcDirty = Rect{0, 0, m_szClient.cx, m_szClient.cy};
        m_backendFrame = lent;
        m_frame.reset();
        return;
    }
    m_backendFrame = nullptr;
    if (m_frame)
        return;
    m_frame.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m_szClient.cx, m_szClient.cy));
    m_rcDirty = Rect{0, 0, m_szClient.cx, m_szClient.cy};
}

void CPaintManagerUI::DetachBackend()
{
    m_threadChecker.check();
    if (m_backendFrame) {
        SurfacePtr copy(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m_szClient.cx, m_szClient.cy));
        CairoPtr cr(cairo_create(copy.get()));
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr.get(), m_backendFrame, 0, 0);
        cairo_paint(cr.get());
        cr.reset();
        m_frame = std::move(copy);
        m_backendFrame = nullptr;
    }
    m_backend = nullptr;
}

void CPaintManagerUI::UpdateLayout()
{
    if (!m_bUpdateNeeded)
        return;
    // Cleared before SetPos, so that a NeedUpdate made during the layout is kept for the next
    // paint instead of being lost.
    m_bUpdateNeeded = false;
    if (m_pRoot)
        m_pRoot->SetPos(Rect{0, 0, m_szClient.cx, m_szClient.cy});
    m_rcDirty = Rect{0, 0, m_szClient.cx, m_szClient.cy};
}

void CPaintManagerUI::Paint()
{
    m_threadChecker.check();
    EnsureFrame();
    cairo_surface_t* frame = GetFrame();
    if (!frame)
        return;
    UpdateLayout();
    int width = m_szClient.cx, height = m_szClient.cy;
    Rect client{0, 0, width, height};
    Rect dirty = intersect(m_rcDirty, client);
    Rect layer_change = intersect(m_rcLayerDirty, client);
    m_rcDirty = Rect{};
    m_rcLayerDirty = Rect{};
    if (dirty.empty() && layer_change.empty())
        return;
    ++m_paintSerial;
    m_bPainting = true;
    // Only the corners of a rounded window lie partly outside its outline.
    // The rest is painted through a rectangular clip, which costs far less
    // than the rounded one and gives the same pixels there.
    int corner_x = std::min(m_szRoundCorner.cx, width / 2) + 1;
    int corner_y = std::min(m_szRoundCorner.cy, height / 2) + 1;
    bool rounded = m_szRoundCorner.cx > 0 && m_szRoundCorner.cy > 0;
    bool corners_apart = rounded && 2 * corner_x <= width && 2 * corner_y <= height;
    std::vector<Rect> bands, corners;
    if (!rounded)
        bands = {client};
    else if (corners_apart) {
        bands = {Rect{corner_x, 0, width - corner_x, corner_y}, Rect{0, corner_y, width, height - corner_y},
                 Rect{corner_x, height - corner_y, width - corner_x, height}};
        corners = {Rect{0, 0, corner_x, corner_y}, Rect{width - corner_x, 0, width, corner_y},
                   Rect{0, height - corner_y, corner_x, height}, Rect{width - corner_x, height - corner_y, width, height}};
    }
    // The layer writes its own change first; what else is dirty is painted
    // over it afterwards, through the tree.
    Rect through_tree = dirty;
    bool layer_wrote = false;
    // The corners the layer's change alters, each with the layer's colours
    // there once it is made.
    std::vector<std::pair<Rect, std::vector<std::uint32_t>>> layer_corners;
    for (const Rect& corner : corners)
        if (!intersect(corner, dirty).empty())
            m_cornerPixels.clear();  // what lies above the layer there may change
    if (!layer_change.empty() && intersect(layer_change, dirty) != layer_change) {
        if (m_pLayer)
            for (const Rect& corner : corners)
                if (Rect piece = intersect(corner, layer_change); !piece.empty() && m_pLayer->ChangesWithin(piece)) {
                    std::vector<std::uint32_t> colours(static_cast<std::size_t>(piece.width()) * piece.height());
                    if (!m_pLayer->ColoursAfterChange(piece, colours))
                        colours.clear();
                    layer_corners.emplace_back(piece, std::move(colours));
                }
        layer_wrote = (!rounded || corners_apart) && WriteLayerChange(frame, layer_change, bands);
        if (!layer_wrote)
            through_tree = unite(dirty, layer_change);
        // A corner over colours the tree has painted it over before is
        // written as it was then; the others are painted through the tree.
        if (layer_wrote)
            std::erase_if(layer_corners, [&](const auto& corner) { return WriteRememberedCorner(frame, corner.first, corner.second); });
    }
    CairoPtr cr(cairo_create(frame));
    Painter painter(cr.get(), &m_textLayouts);
    if (rounded && !corners_apart) {
        PaintPass(painter, {through_tree}, true);
    } else {
        std::vector<Rect> inner;
        for (const Rect& band : bands)
            if (Rect piece = intersect(band, through_tree); !piece.empty())
                inner.push_back(piece);
        if (!inner.empty()) {
            if (m_pLayer && EnsureAbovePicture())
                PaintLayered(painter, inner, through_tree == client);
            else
                PaintPass(painter, inner, false);
        }
        for (const Rect& corner : corners) {
            Rect piece = intersect(corner, through_tree);
            if (layer_wrote)
                for (const auto& changed : layer_corners)
                    if (!intersect(changed.first, corner).empty())
                        piece = unite(piece, changed.first);
            if (!piece.empty())
                PaintPass(painter, {piece}, true);
        }
        if (layer_wrote)
            for (const auto& [piece, colours] : layer_corners)
                RememberCorner(frame, piece, colours);
    }
    m_bPainting = false;
    cr.reset();
    cairo_surface_flush(frame);
    if (m_backend)
        m_backend->present(frame, unite(through_tree, layer_change));
}

// Paints the layout, then the edge line and the tooltip unless `with_top`
// is false, within `pieces`, through the window's rounded outline when
// `rounded`. The window's background is transparent; where the layout
// paints every pixel opaque it is not cleared first.
void CPaintManagerUI::PaintPass(Painter& painter, const std::vector<Rect>& pieces, bool rounded, bool with_top)
{
    cairo_t* cr = painter.cairo();
    cairo_save(cr);
    Rect bounds;
    for (const Rect& piece : pieces) {
        cairo_rectangle(cr, piece.left, piece.top, piece.width(), piece.height());
        bounds = unite(bounds, piece);
    }
    cairo_clip(cr);
    bool covered = !rounded && m_pRoot &&
                   std::all_of(pieces.begin(), pieces.end(), [&](const Rect& piece) { return m_pRoot->CoversOpaquely(piece); });
    if (!covered) {
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    if (rounded)
        painter.push_round_clip(Rect{0, 0, m_szClient.cx, m_szClient.cy}, m_szRoundCorner.cx, m_szRoundCorner.cy);
    if (m_pRoot)
        m_pRoot->DoPaint(painter, bounds);
    if (with_top && m_bEdgeLine)
        m_edge.paint(cr, m_szClient, m_szRoundCorner, bounds);
    if (with_top && !m_tooltipText.empty())
        paint_tooltip(cr, m_tooltipText, m_defaultFont, m_tooltipAt, m_szClient);
    if (rounded)
        painter.pop_clip();
    cairo_restore(cr);
}

bool CPaintManagerUI::SaveFrameToPng(const std::string& path)
{
    Paint();
    cairo_surface_t* frame = GetFrame();
    return frame && cairo_surface_write_to_png(frame, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::uint32_t CPaintManagerUI::GetPixel(int x, int y)
{
    Paint();
    cairo_surface_t* frame = GetFrame();
    if (!frame || x < 0 || y < 0 || x >= m_szClient.cx || y >= m_szClient.cy)
        return 0;
    const unsigned char* data = cairo_image_surface_get_data(frame);
    int stride = cairo_image_surface_get_stride(frame);
    std::uint32_t p = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
    std::uint32_t a = p >> 24;
    if (a == 0)
        return 0;
    auto un = [&](std::uint32_t c) { return std::min<std::uint32_t>((c * 255 + a / 2) / a, 255); };
    return (a << 24) | (un((p >> 16) & 0xff) << 16) | (un((p >> 8) & 0xff) << 8) | un(p & 0xff);
}

} // namespace kit

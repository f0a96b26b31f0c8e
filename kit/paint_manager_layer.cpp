#include "kit/paint_manager.h"

#include "kit/control.h"
#include "kit/painter.h"
#include "kit/tooltip.h"

#include <algorithm>

// The paint manager's side of the window's layer: the picture of what
// paints above the layer, painted and composed with the rest of a paint,
// and the layer writing its own change straight into the window.
namespace kit {

void CPaintManagerUI::SetPaintLayer(CControlUI* control, PaintLayer* layer)
{
    m_threadChecker.check();
    if (!control || !layer) {
        control = nullptr;
        layer = nullptr;
    }
    if (control == m_pLayerControl && layer == m_pLayer)
        return;
    m_pLayerControl = control;
    m_pLayer = layer;
    m_above.reset();
    m_covered = {};
    m_bAboveWhole = false;
    m_cornerPixels.clear();
    // A change the old layer left pending is the tree's to paint now.
    if (!m_rcLayerDirty.empty()) {
        Invalidate(m_rcLayerDirty);
        m_rcLayerDirty = Rect{};
    }
    // The picture above a new layer is painted with the whole window.
    if (m_pLayer)
        Invalidate(Rect{0, 0, m_szClient.cx, m_szClient.cy});
}

void CPaintManagerUI::InvalidateLayer(const Rect& rc)
{
    m_threadChecker.check();
    if (!m_pLayer) {
        Invalidate(rc);
        return;
    }
    Rect clipped = intersect(rc, Rect{0, 0, m_szClient.cx, m_szClient.cy});
    if (clipped.empty())
        return;
    m_rcLayerDirty = unite(m_rcLayerDirty, clipped);
    SchedulePaint();
}

// The picture above the layer at the window's size; a new one is not
// whole until a paint has covered the window.
bool CPaintManagerUI::EnsureAbovePicture()
{
    int width = m_szClient.cx, height = m_szClient.cy;
    if (m_above && cairo_image_surface_get_width(m_above.get()) == width &&
        cairo_image_surface_get_height(m_above.get()) == height)
        return true;
    m_above.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    m_bAboveWhole = false;
    m_cornerPixels.clear();
    if (cairo_surface_status(m_above.get()) != CAIRO_STATUS_SUCCESS) {
        m_above.reset();
        return false;
    }
    m_coveredWords = (static_cast<std::size_t>(width) + 63) / 64;
    m_covered.assign(m_coveredWords * static_cast<std::size_t>(height), 0);
    return true;
}

// Paints `pieces` (inside the rounded corners) as the tree up to the
// layer, then what lies above it into the picture above, then that picture
// over the window: the same composition the layer's own writes give.
// `whole` when the pieces are all of the window but its corners.
void CPaintManagerUI::PaintLayered(Painter& painter, const std::vector<Rect>& pieces, bool whole)
{
    painter.set_layer_part(m_pLayerControl, LayerPart::up_to_layer);
    PaintPass(painter, pieces, false, false);
    painter.set_layer_part(nullptr, LayerPart::whole);

    Rect bounds;
    {
        CairoPtr cr(cairo_create(m_above.get()));
        for (const Rect& piece : pieces) {
            cairo_rectangle(cr.get(), piece.left, piece.top, piece.width(), piece.height());
            bounds = unite(bounds, piece);
        }
        cairo_clip(cr.get());
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr.get());
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
        Painter above(cr.get(), &m_textLayouts);
        above.set_layer_part(m_pLayerControl, LayerPart::above_layer);
        if (m_pRoot)
            m_pRoot->DoPaint(above, bounds);
        if (m_bEdgeLine)
            m_edge.paint(cr.get(), m_szClient, m_szRoundCorner, bounds);
        if (!m_tooltipText.empty())
            paint_tooltip(cr.get(), m_tooltipText, m_defaultFont, m_tooltipAt, m_szClient);
    }
    cairo_surface_flush(m_above.get());
    NoteCovered(pieces);
    if (whole)
        m_bAboveWhole = true;

    cairo_t* cr = painter.cairo();
    cairo_save(cr);
    for (const Rect& piece : pieces)
        cairo_rectangle(cr, piece.left, piece.top, piece.width(), piece.height());
    cairo_clip(cr);
    cairo_set_source_surface(cr, m_above.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Marks where the picture above is not transparent, within `pieces`.
void CPaintManagerUI::NoteCovered(const std::vector<Rect>& pieces)
{
    const unsigned char* data = cairo_image_surface_get_data(m_above.get());
    auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(m_above.get()));
    for (const Rect& piece : pieces)
        for (int y = piece.top; y < piece.bottom; ++y) {
            auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
            std::uint64_t* bits = m_covered.data() + static_cast<std::size_t>(y) * m_coveredWords;
            for (int x = piece.left; x < piece.right; ++x) {
                std::uint64_t bit = std::uint64_t{1} << (x % 64);
                if (row[x] >> 24)
                    bits[x / 64] |= bit;
                else
                    bits[x / 64] &= ~bit;
            }
        }
}

bool CPaintManagerUI::WriteLayerChange(cairo_surface_t* frame, const Rect& area, std::span<const Rect> bands)
{
    if (!m_pLayer || !m_above || !m_bAboveWhole)
        return false;
    cairo_format_t format = cairo_image_surface_get_format(frame);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)
        return false;
    cairo_surface_flush(frame);
    LayerCanvas canvas;
    canvas.pixels = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(frame));
    canvas.stride = static_cast<std::size_t>(cairo_image_surface_get_stride(frame)) / 4;
    canvas.above = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(m_above.get()));
    canvas.above_stride = static_cast<std::size_t>(cairo_image_surface_get_stride(m_above.get())) / 4;
    canvas.covered = m_covered.data();
    canvas.covered_words = m_coveredWords;
    canvas.bands = bands;
    if (!canvas.pixels || !m_pLayer->PaintChange(canvas, area))
        return false;
    cairo_surface_mark_dirty_rectangle(frame, area.left, area.top, area.width(), area.height());
    return true;
}

namespace {

// Corners of a window are a few pixels each, and an animation shows them
// few colours: this many remembered pixels is far more than they need.
constexpr std::size_t kMaxCornerPixels = 8192;

std::uint64_t corner_key(int width, int x, int y, std::uint32_t colour)
{
    return (static_cast<std::uint64_t>(static_cast<unsigned>(y * width + x)) << 32) | colour;
}

} // namespace

// Writes the corner piece the layer's change alters as the tree painted it
// before over the same colours of the layer; false when the colours are
// not known or one is new there.
bool CPaintManagerUI::WriteRememberedCorner(cairo_surface_t* frame, const Rect& piece,
                                            const std::vector<std::uint32_t>& colours)
{
    if (colours.empty() || colours.size() != static_cast<std::size_t>(piece.width()) * piece.height())
        return false;
    std::vector<std::uint32_t> results(colours.size());
    for (int y = piece.top, i = 0; y < piece.bottom; ++y)
        for (int x = piece.left; x < piece.right; ++x, ++i) {
            auto found = m_cornerPixels.find(corner_key(m_szClient.cx, x, y, colours[static_cast<std::size_t>(i)]));
            if (found == m_cornerPixels.end())
                return false;
            results[static_cast<std::size_t>(i)] = found->second;
        }
    cairo_surface_flush(frame);
    auto* pixels = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(frame));
    auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(frame)) / 4;
    for (int y = piece.top, i = 0; y < piece.bottom; ++y)
        for (int x = piece.left; x < piece.right; ++x, ++i)
            pixels[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)] = results[static_cast<std::size_t>(i)];
    cairo_surface_mark_dirty_rectangle(frame, piece.left, piece.top, piece.width(), piece.height());
    return true;
}

// Remembers what the tree has just painted in a corner piece over the
// layer's `colours` there.
void CPaintManagerUI::RememberCorner(cairo_surface_t* frame, const Rect& piece, const std::vector<std::uint32_t>& colours)
{
    if (colours.size() != static_cast<std::size_t>(piece.width()) * static_cast<std::size_t>(piece.height()))
        return;
    if (m_cornerPixels.size() + colours.size() > kMaxCornerPixels)
        m_cornerPixels.clear();
    cairo_surface_flush(frame);
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(frame));
    auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(frame)) / 4;
    for (int y = piece.top, i = 0; y < piece.bottom; ++y)
        for (int x = piece.left; x < piece.right; ++x, ++i)
            m_cornerPixels[corner_key(m_szClient.cx, x, y, colours[static_cast<std::size_t>(i)])] =
                pixels[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)];
}

} // namespace kit

#include "kit/window_shadow.h"

#include "kit/painter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kit {
namespace {

// Darkest where the window covers it, fading out over kShadowBlur pixels.
constexpr double kShadowAlpha = 0.35;
constexpr int kShadowBlur = kShadowMargin - 2;
// Light falls from above: the shadow reaches further below the window.
constexpr int kShadowDrop = 2;
// Black at 35%: on a light desktop plainly a line, on the window's own
// colours still a soft one.
constexpr std::uint32_t kEdgeColour = 0x5a000000;

// How far `p` lies outside a rectangle with elliptic corners (negative inside,
// approximately, which is all a shadow needs).
double distance_outside(double px, double py, double left, double top, double right, double bottom, double rx,
                        double ry)
{
    double cx = (left + right) / 2, cy = (top + bottom) / 2;
    double hx = (right - left) / 2, hy = (bottom - top) / 2;
    double r = std::min({rx, ry, hx, hy});
    double dx = std::abs(px - cx) - (hx - r), dy = std::abs(py - cy) - (hy - r);
    double outside = std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
    double inside = std::min(std::max(dx, dy), 0.0);
    return outside + inside - r;
}

} // namespace

SurfacePtr render_window_shadow(Size window, Size radii)
{
    int width = window.cx + 2 * kShadowMargin, height = window.cy + 2 * kShadowMargin;
    SurfacePtr shadow(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(shadow.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    cairo_surface_flush(shadow.get());
    unsigned char* data = cairo_image_surface_get_data(shadow.get());
    int stride = cairo_image_surface_get_stride(shadow.get());
    double left = kShadowMargin, top = kShadowMargin + kShadowDrop;
    double right = left + window.cx, bottom = top + window.cy;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            // Measured from the pixel's centre.
            double d = distance_outside(x + 0.5, y + 0.5, left, top, right, bottom, radii.cx, radii.cy);
            double fade = d <= 0 ? 1.0 : d >= kShadowBlur ? 0.0 : std::pow(1.0 - d / kShadowBlur, 2);
            auto alpha = static_cast<std::uint32_t>(std::lround(255 * kShadowAlpha * fade));
            row[x] = alpha << 24;  // black, premultiplied
        }
    }
    cairo_surface_mark_dirty(shadow.get());
    return shadow;
}

void WindowEdge::paint(cairo_t* cr, Size window, Size radii, const Rect& within)
{
    if (window.cx < 2 || window.cy < 2)
        return;
    if (window_ != window || radii_ != radii || strips_.empty()) {
        window_ = window;
        radii_ = radii;
        draw_strips();
    }
    for (const Strip& strip : strips_) {
        Rect piece = intersect(strip.area, within);
        if (piece.empty())
            continue;
        cairo_set_source_surface(cr, strip.picture.get(), strip.area.left, strip.area.top);
        cairo_rectangle(cr, piece.left, piece.top, piece.width(), piece.height());
        cairo_fill(cr);
    }
}

// The line lies in the outermost pixels and, at the corners, within the
// corners' radii: four bands along the sides hold all of it. Each keeps the
// line's colour already weighed by its coverage, so painting it is one
// blend of a thin band.
void WindowEdge::draw_strips()
{
    strips_.clear();
    SurfacePtr coverage(cairo_image_surface_create(CAIRO_FORMAT_A8, window_.cx, window_.cy));
    {
        CairoPtr mask(cairo_create(coverage.get()));
        // Along the middle of the outermost pixels.
        cairo_translate(mask.get(), 0.5, 0.5);
        add_round_rect_path(mask.get(), Rect{0, 0, window_.cx - 1, window_.cy - 1}, radii_.cx, radii_.cy);
        cairo_set_line_width(mask.get(), 1);
        cairo_stroke(mask.get());
        if (cairo_status(mask.get()) != CAIRO_STATUS_SUCCESS)
            return;
    }
    int band_x = std::min(std::clamp(radii_.cx, 0, window_.cx / 2) + 1, window_.cx / 2);
    int band_y = std::min(std::clamp(radii_.cy, 0, window_.cy / 2) + 1, window_.cy / 2);
    const Rect bands[] = {
        {0, 0, window_.cx, band_y},
        {0, window_.cy - band_y, window_.cx, window_.cy},
        {0, band_y, band_x, window_.cy - band_y},
        {window_.cx - band_x, band_y, window_.cx, window_.cy - band_y},
    };
    for (const Rect& band : bands) {
        if (band.empty())
            continue;
        Strip strip{band, SurfacePtr(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, band.width(), band.height()))};
        CairoPtr cr(cairo_create(strip.picture.get()));
        cairo_set_source_rgba(cr.get(), 0, 0, 0, ((kEdgeColour >> 24) & 0xff) / 255.0);
        cairo_mask_surface(cr.get(), coverage.get(), -band.left, -band.top);
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
            strips_.clear();
            return;
        }
        strips_.push_back(std::move(strip));
    }
}

} // namespace kit

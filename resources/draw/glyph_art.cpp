#include "resources/draw/glyph_art.h"

#include <cmath>

namespace art {
namespace {

constexpr double tau = 2 * M_PI;

Surface glyph_canvas(int size, const GlyphLook& look)
{
    Surface canvas = new_canvas(size, size);
    if (!canvas || look.backdrop.a <= 0)
        return canvas;
    Context cr = draw_on(canvas);
    rounded_rect(cr.get(), 0, 0, size, size, size * 0.25);
    set_colour(cr.get(), look.backdrop);
    cairo_fill(cr.get());
    return canvas;
}

} // namespace

Surface draw_close_glyph(int size, const GlyphLook& look)
{
    Surface canvas = glyph_canvas(size, look);
    if (!canvas)
        return nullptr;
    Context cr = draw_on(canvas);
    const double c = size / 2.0, arm = size * 0.19;
    cairo_move_to(cr.get(), c - arm, c - arm);
    cairo_line_to(cr.get(), c + arm, c + arm);
    cairo_move_to(cr.get(), c + arm, c - arm);
    cairo_line_to(cr.get(), c - arm, c + arm);
    round_stroke(cr.get(), 1.6, look.ink);
    return canvas;
}

Surface draw_minimise_glyph(int size, const GlyphLook& look)
{
    Surface canvas = glyph_canvas(size, look);
    if (!canvas)
        return nullptr;
    Context cr = draw_on(canvas);
    const double c = size / 2.0, arm = size * 0.21;
    // On the pixel grid: a crisp line reads better than a blurred one.
    cairo_move_to(cr.get(), std::floor(c - arm), std::floor(c) + 0.5);
    cairo_line_to(cr.get(), std::ceil(c + arm), std::floor(c) + 0.5);
    cairo_set_line_width(cr.get(), 1.6);
    set_colour(cr.get(), look.ink);
    cairo_stroke(cr.get());
    return canvas;
}

Surface draw_gear_glyph(int size, const GlyphLook& look)
{
    Surface canvas = glyph_canvas(size, look);
    if (!canvas)
        return nullptr;
    Context cr = draw_on(canvas);
    const double c = size / 2.0;
    const double outer = size * 0.34, inner = size * 0.25;
    constexpr int teeth = 8;
    // The outline alternates between tooth tops and the gaps between them.
    for (int i = 0; i < teeth * 4; ++i) {
        const double angle = tau * (i - 0.5) / (teeth * 4);
        const double r = (i % 4 == 0 || i % 4 == 1) ? outer : inner;
        const double x = c + r * std::cos(angle), y = c + r * std::sin(angle);
        if (i == 0)
            cairo_move_to(cr.get(), x, y);
        else
            cairo_line_to(cr.get(), x, y);
    }
    cairo_close_path(cr.get());
    cairo_new_sub_path(cr.get());
    cairo_arc_negative(cr.get(), c, c, size * 0.11, tau, 0);
    cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_EVEN_ODD);
    set_colour(cr.get(), look.ink);
    cairo_fill(cr.get());
    return canvas;
}

// A circular arrow: a ring turning clockwise, open at the top, with a
// small solid head at its end pointing into the gap.
Surface draw_retry_glyph(int size, const GlyphLook& look)
{
    Surface canvas = glyph_canvas(size, look);
    if (!canvas)
        return nullptr;
    Context cr = draw_on(canvas);
    const double c = size / 2.0, radius = size * 0.22;
    // Angles in Cairo's sense: clockwise on the screen from three o'clock.
    const double start = -M_PI / 2 + 0.75, end = -M_PI / 2 - 0.55 + tau;
    cairo_arc(cr.get(), c, c, radius, start, end);
    round_stroke(cr.get(), 1.6, look.ink);
    // The head: a triangle whose base straddles the ring's end and whose
    // tip lies ahead along the ring's direction there.
    const double hx = c + radius * std::cos(end), hy = c + radius * std::sin(end);
    const double tx = -std::sin(end), ty = std::cos(end);  // direction of travel
    const double nx = std::cos(end), ny = std::sin(end);   // outward
    const double reach = size * 0.14, half_base = size * 0.12;
    cairo_move_to(cr.get(), hx + tx * reach, hy + ty * reach);
    cairo_line_to(cr.get(), hx + nx * half_base, hy + ny * half_base);
    cairo_line_to(cr.get(), hx - nx * half_base, hy - ny * half_base);
    cairo_close_path(cr.get());
    set_colour(cr.get(), look.ink);
    cairo_fill(cr.get());
    return canvas;
}

// A gear as an outline with a hollow hub, stroked like the window-button
// glyphs rather than filled like the side panel's gear.
Surface draw_gear_outline_glyph(int size, const GlyphLook& look)
{
    Surface canvas = glyph_canvas(size, look);
    if (!canvas)
        return nullptr;
    Context cr = draw_on(canvas);
    const double c = size / 2.0;
    const double outer = size * 0.27, inner = size * 0.19;
    constexpr int teeth = 6;
    // Each tooth: a flat top on the outer circle, flanks down to the root.
    for (int i = 0; i < teeth; ++i) {
        const double mid = tau * i / teeth;
        const double top_half = tau / teeth * 0.16, root_half = tau / teeth * 0.30;
        const double points[4][2] = {{inner, mid - root_half}, {outer, mid - top_half},
                                     {outer, mid + top_half},  {inner, mid + root_half}};
        for (int k = 0; k < 4; ++k) {
            const double x = c + points[k][0] * std::cos(points[k][1]), y = c + points[k][0] * std::sin(points[k][1]);
            if (i == 0 && k == 0)
                cairo_move_to(cr.get(), x, y);
            else
                cairo_line_to(cr.get(), x, y);
        }
    }
    cairo_close_path(cr.get());
    round_stroke(cr.get(), 1.6, look.ink);
    cairo_arc(cr.get(), c, c, size * 0.085, 0, tau);
    round_stroke(cr.get(), 1.6, look.ink);
    return canvas;
}

Surface draw_user_glyph(int size, const Colour& ink)
{
    Surface canvas = new_canvas(size, size);
    if (!canvas)
        return nullptr;
    Context cr = draw_on(canvas);
    const double c = size / 2.0;
    cairo_arc(cr.get(), c, size * 0.34, size * 0.19, 0, tau);
    round_stroke(cr.get(), 1.4, ink);
    cairo_arc(cr.get(), c, size * 0.95, size * 0.36, M_PI * 1.08, M_PI * 1.92);
    round_stroke(cr.get(), 1.4, ink);
    return canvas;
}

Surface draw_lock_glyph(int size, const Colour& ink)
{
    Surface canvas = new_canvas(size, size);
    if (!canvas)
        return nullptr;
    Context cr = draw_on(canvas);
    const double c = size / 2.0;
    rounded_rect(cr.get(), size * 0.20, size * 0.44, size * 0.60, size * 0.44, 1.5);
    round_stroke(cr.get(), 1.4, ink);
    cairo_arc(cr.get(), c, size * 0.40, size * 0.18, M_PI, tau);
    cairo_line_to(cr.get(), c + size * 0.18, size * 0.44);
    cairo_move_to(cr.get(), c - size * 0.18, size * 0.44);
    cairo_line_to(cr.get(), c - size * 0.18, size * 0.40);
    round_stroke(cr.get(), 1.4, ink);
    cairo_arc(cr.get(), c, size * 0.64, 1.1, 0, tau);
    set_colour(cr.get(), ink);
    cairo_fill(cr.get());
    return canvas;
}

} // namespace art

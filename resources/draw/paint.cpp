/*
 * Supplies the colour arithmetic and cairo path, fill and stroke helpers that the artwork is
 * composed from. The helpers work on the caller's context and do not save or restore it, so the
 * source colour, line width, caps and joins they set stay in force afterwards. Whether the current
 * path survives a call differs between them, which matters when calls are chained.
 */
#include "resources/draw/paint.h"

#include <cmath>

namespace art {

Colour mix(const Colour& from, const Colour& to, double t)
{
    return Colour{from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
                  from.a + (to.a - from.a) * t};
}

void set_colour(cairo_t* cr, const Colour& c)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

void add_stop(cairo_pattern_t* pattern, double offset, const Colour& c)
{
    cairo_pattern_add_color_stop_rgba(pattern, offset, c.r, c.g, c.b, c.a);
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    const double pi = M_PI;
    // Without a new sub-path, cairo would draw a line from the current point to the first corner.
    // The arcs need r to be at most half the shorter side; cairo joins them with the straight
    // edges.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
    cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
    cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

void fill_vertical(cairo_t* cr, double y0, double y1, const Colour& top, const Colour& bottom)
{
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, y0, 0, y1);
    add_stop(gradient, 0, top);
    add_stop(gradient, 1, bottom);
    cairo_set_source(cr, gradient);
    cairo_fill_preserve(cr);
    // The context holds its own reference, so the gradient remains its source after this one is
    // dropped.
    cairo_pattern_destroy(gradient);
}

void soft_glow(cairo_t* cr, double cx, double cy, double radius, const Colour& c)
{
    cairo_pattern_t* glow = cairo_pattern_create_radial(cx, cy, 0, cx, cy, radius);
    // Several stops approximate a Gaussian falloff, which reads as light
    // rather than as a disc.
    for (int i = 0; i <= 8; ++i) {
        const double t = i / 8.0;
        Colour stop = c;
        // The factor 1 - t brings the last stop to exactly zero, which the exponential alone would
        // not; at t = 0.5 about 18% of the opacity is left.
        stop.a = c.a * std::exp(-4.0 * t * t) * (1.0 - t);
        add_stop(glow, t, stop);
    }
    cairo_set_source(cr, glow);
    cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(glow);
}

void round_stroke(cairo_t* cr, double width, const Colour& c)
{
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    set_colour(cr, c);
    cairo_stroke(cr);
}

void fill_and_outline(cairo_t* cr, const Colour& fill, const Colour& border)
{
    set_colour(cr, fill);
    // The path must survive the fill because the border is stroked along it, half inside and half
    // outside the shape.
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1);
    set_colour(cr, border);
    cairo_stroke(cr);
}

} // namespace art

/*
 * Draws the looping download animation frame by frame, and the download mark that sits inside it.
 * Each frame gets a phase t from 0 up to but not including 1, and every moving part is a function
 * of t alone. The parts complete whole cycles as t runs from 0 to 1, which is what makes the loop
 * seamless. Painting goes from back to front on one context: white, track, comet, mark, dots.
 */
#include "resources/draw/loading_art.h"

#include "resources/draw/paint.h"

#include <cmath>

namespace art {
namespace {

constexpr double tau = 2 * M_PI;
constexpr double ring_x = loading_width / 2.0;
constexpr double ring_y = 58;
constexpr double ring_radius = 38;
constexpr double ring_width = 4;
constexpr double tail_turns = 0.40; // the comet's length, in turns

void paint_track(cairo_t* cr)
{
    cairo_arc(cr, ring_x, ring_y, ring_radius, 0, tau);
    cairo_set_line_width(cr, ring_width);
    set_colour(cr, rgb(theme::faint));
    cairo_stroke(cr);
}

// The arc fades from nothing at its tail to full colour at its head, and
// shifts from teal to blue on the way.
void paint_comet(cairo_t* cr, double t)
{
    // Cairo measures angles clockwise from three o'clock, so the quarter turn taken off puts the
    // head at the top when t is 0.
    const double head = tau * t - M_PI / 2;
    constexpr int pieces = 48;
    // The tail spans 0.40 of a turn, 144 degrees, so each of the 48 pieces covers 3 degrees.
    const double step = tau * tail_turns / pieces;
    cairo_set_line_width(cr, ring_width);
    // Butt caps keep the translucent pieces from reaching far over each other, which would show as
    // darker beads.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    for (int i = 0; i < pieces; ++i) {
        const double f = double(i + 1) / pieces;
        const double from = head - tau * tail_turns + step * i;
        // A hair of overlap hides the seams between the pieces.
        cairo_arc(cr, ring_x, ring_y, ring_radius, from, from + step * 1.15);
        Colour c = mix(rgb(theme::teal), rgb(theme::blue), f);
        // Squaring keeps the tail faint for longer: halfway along, f is 0.5 and the opacity only
        // 0.25.
        c.a = f * f;
        set_colour(cr, c);
        cairo_stroke(cr);
    }
    set_colour(cr, rgb(theme::blue));
    cairo_arc(cr, ring_x + ring_radius * std::cos(head), ring_y + ring_radius * std::sin(head), ring_width / 2, 0, tau);
    cairo_fill(cr);
}

// Three dots under the ring breathe one after another.
void paint_dots(cairo_t* cr, double t)
{
    for (int i = 0; i < 3; ++i) {
        // Two full cycles per loop, with each dot a sixth of a cycle behind the one to its left:
        // dot 0 peaks at t = 0, dot 1 at t = 1/12.
        const double glow = 0.5 + 0.5 * std::cos(tau * (2 * t - i / 6.0));
        Colour c = mix(rgb(0xBFD9F4), rgb(theme::blue), glow);
        set_colour(cr, c);
        cairo_arc(cr, ring_x - 12 + 12 * i, 115, 2.2 + 0.6 * glow, 0, tau);
        cairo_fill(cr);
    }
}

} // namespace

void paint_download_mark(cairo_t* cr, double cx, double cy, double unit, double stroke, const Colour& colour,
                         double arrow_drop)
{
    const double top = cy - unit * 0.55 + arrow_drop;
    const double tip = cy + unit * 0.20 + arrow_drop;
    const double wing = unit * 0.30;
    cairo_move_to(cr, cx, top);
    cairo_line_to(cr, cx, tip);
    cairo_move_to(cr, cx - wing, tip - wing);
    cairo_line_to(cr, cx, tip);
    cairo_line_to(cr, cx + wing, tip - wing);
    // Stroking also clears the path, so the tray below starts afresh and stays put while the arrow
    // moves.
    round_stroke(cr, stroke, colour);

    const double tray = unit * 0.50;
    const double floor = cy + unit * 0.48;
    cairo_move_to(cr, cx - tray, floor - unit * 0.22);
    cairo_line_to(cr, cx - tray, floor);
    cairo_line_to(cr, cx + tray, floor);
    cairo_line_to(cr, cx + tray, floor - unit * 0.22);
    round_stroke(cr, stroke, colour);
}

std::vector<Surface> draw_loading_frames()
{
    std::vector<Surface> frames;
    for (int i = 0; i < loading_frame_count; ++i) {
        // Dividing by the count, not the count less one, ends at 74/75; t = 1 would repeat the
        // first frame and make the loop stutter.
        const double t = double(i) / loading_frame_count;
        Surface frame = new_canvas(loading_width, loading_height);
        if (!frame)
            return {};
        Context cr = draw_on(frame);
        // The GIF writer requires opaque frames, so white covers the whole canvas before anything
        // else.
        set_colour(cr.get(), rgb(0xFFFFFF));
        cairo_paint(cr.get());
        paint_track(cr.get());
        paint_comet(cr.get(), t);
        // The arrow dips twice per turn of the comet, a few pixels each time.
        const double bob = 2.5 * std::sin(tau * 2 * t) - 1.0;
        paint_download_mark(cr.get(), ring_x, ring_y, 34, 3.5, rgb(theme::blue), bob);
        paint_dots(cr.get(), t);
        frames.push_back(std::move(frame));
    }
    return frames;
}

} // namespace art

/*
 * Draws the skins for buttons, fields, marks and the progress bar, each on its own new canvas, or
 * returns null when that canvas cannot be made. The usual pattern lays a rounded box or circle as
 * the path, fills it and outlines the same path. Outlined shapes sit on half-pixel coordinates, so
 * that a one-pixel line covers whole pixels instead of blurring over two.
 */
#include "resources/draw/control_art.h"

#include "resources/draw/label.h"
#include "resources/draw/paint.h"

#include <cmath>

namespace art {
namespace {

constexpr double button_radius = 4;
// The marks' coordinates are written for 16 pixels: changing this alone moves the radio's centre
// but scales neither the box, the tick nor the radii.
constexpr double mark_size = 16;

struct ButtonColours {
    Colour top, bottom, border, text;
};

// Secondary breaks out to the final return, which also serves a look added later without a case of
// its own.
ButtonColours colours_of(ButtonLook look)
{
    switch (look) {
    case ButtonLook::primary:
        return {rgb(0x3A98F4), rgb(theme::blue), rgb(0x2A84E4), rgb(0xFFFFFF)};
    case ButtonLook::primary_hot:
        return {rgb(0x2D8CF0), rgb(theme::blue_deep), rgb(0x1C6FCB), rgb(0xFFFFFF)};
    case ButtonLook::primary_disabled:
        return {rgb(0xE8EDF2), rgb(0xE2E8EE), rgb(0xD6DDE4), rgb(0x8C97A3)};
    case ButtonLook::secondary:
        break;
    }
    return {rgb(0xFFFFFF), rgb(0xF6F8FA), rgb(theme::line), rgb(theme::slate)};
}

} // namespace

Surface draw_button(int width, int height, ButtonLook look, const std::string& label)
{
    Surface canvas = new_canvas(width, height);
    if (!canvas)
        return nullptr;
    Context cr = draw_on(canvas);
    const ButtonColours c = colours_of(look);
    // At 104 x 40 the path runs from 0.5 to 103.5 across and to 39.5 down, so the border's
    // straight edges fill the outermost pixels. The stroke below needs this path again, so the
    // fill must leave it in place.
    rounded_rect(cr.get(), 0.5, 0.5, width - 1, height - 1, button_radius);
    fill_vertical(cr.get(), 0, height, c.top, c.bottom);
    cairo_set_line_width(cr.get(), 1);
    set_colour(cr.get(), c.border);
    cairo_stroke(cr.get());
    draw_label(cr.get(), label, 0, 0, width, height, LabelStyle{15, true, c.text});
    return canvas;
}

Surface draw_field(int width, int height, std::uint32_t fill, std::uint32_t border, double radius)
{
    Surface canvas = new_canvas(width, height);
    if (!canvas)
        return nullptr;
    Context cr = draw_on(canvas);
    rounded_rect(cr.get(), 0.5, 0.5, width - 1, height - 1, radius);
    fill_and_outline(cr.get(), rgb(fill), rgb(border));
    return canvas;
}

Surface draw_check_box(MarkState state)
{
    Surface canvas = new_canvas(int(mark_size), int(mark_size));
    if (!canvas)
        return nullptr;
    Context cr = draw_on(canvas);
    rounded_rect(cr.get(), 1.5, 1.5, 13, 13, 3);
    if (state == MarkState::selected) {
        set_colour(cr.get(), rgb(theme::blue));
        cairo_fill(cr.get());
        // cairo_fill has emptied the path, so the tick starts a new one and the stroke does not
        // outline the box as well.
        cairo_move_to(cr.get(), 4.6, 8.2);
        cairo_line_to(cr.get(), 7.0, 10.6);
        cairo_line_to(cr.get(), 11.6, 5.6);
        round_stroke(cr.get(), 1.8, rgb(0xFFFFFF));
        return canvas;
    }
    fill_and_outline(cr.get(), rgb(state == MarkState::disabled ? 0xF1F3F5 : 0xFFFFFF), rgb(state == MarkState::disabled ? 0xD7DCE1 : 0xAEB8C3));
    return canvas;
}

Surface draw_radio(MarkState state)
{
    Surface canvas = new_canvas(int(mark_size), int(mark_size));
    if (!canvas)
        return nullptr;
    Context cr = draw_on(canvas);
    const double c = mark_size / 2;
    cairo_arc(cr.get(), c, c, 6.5, 0, 2 * M_PI);
    if (state == MarkState::selected) {
        set_colour(cr.get(), rgb(theme::blue));
        cairo_fill(cr.get());
        cairo_arc(cr.get(), c, c, 2.6, 0, 2 * M_PI);
        set_colour(cr.get(), rgb(0xFFFFFF));
        cairo_fill(cr.get());
        return canvas;
    }
    fill_and_outline(cr.get(), rgb(state == MarkState::disabled ? 0xF1F3F5 : 0xFFFFFF), rgb(state == MarkState::disabled ? 0xD7DCE1 : 0xAEB8C3));
    return canvas;
}

Surface draw_progress_fill(int width, int height)
{
    Surface canvas = new_canvas(width, height);
    if (!canvas)
        return nullptr;
    Context cr = draw_on(canvas);
    rounded_rect(cr.get(), 0, 0, width, height, 3);
    // The gradient spans the full width, not the part shown: at 10 percent of a 500-pixel bar only
    // the first 50 pixels of the blend are visible.
    cairo_pattern_t* sweep = cairo_pattern_create_linear(0, 0, width, 0);
    // Deeper than the theme's teal: even the first few percent must stand
    // out from the pale track.
    add_stop(sweep, 0, rgb(0x139A8F));
    add_stop(sweep, 1, rgb(theme::blue_deep));
    cairo_set_source(cr.get(), sweep);
    // The path is kept because the sheen fills the same rounded shape; on a 16-pixel bar it fades
    // out at 7.2 pixels.
    cairo_fill_preserve(cr.get());
    cairo_pattern_destroy(sweep);
    // A soft sheen along the top edge gives the bar a little depth.
    fill_vertical(cr.get(), 0, height * 0.45, rgb(0xFFFFFF, 0.30), rgb(0xFFFFFF, 0.0));
    cairo_new_path(cr.get());
    return canvas;
}

Surface draw_progress_track(int width, int height)
{
    Surface canvas = new_canvas(width, height);
    if (!canvas)
        return nullptr;
    Context cr = draw_on(canvas);
    rounded_rect(cr.get(), 0.5, 0.5, width - 1, height - 1, 3);
    // Both colours carry alpha, so the track stays see-through in the PNG, inside and at its edge.
    fill_and_outline(cr.get(), rgb(0xFFFFFF, 0.75), rgb(theme::blue, 0.22));
    return canvas;
}

} // namespace art

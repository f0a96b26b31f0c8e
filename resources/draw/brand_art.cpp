/*
 * Draws the product's icon, logo, large picture and animation backdrop, each on a fresh canvas
 * that the caller then owns. The first three share one tile painter, which takes corner, gradient
 * and mark from the tile's size, so the proportions hold from a small icon to the large picture. A
 * public function returns null when its canvas cannot be made, before anything is drawn.
 */
#include "resources/draw/brand_art.h"

#include "resources/draw/background_art.h"
#include "resources/draw/label.h"
#include "resources/draw/loading_art.h"
#include "resources/draw/paint.h"

#include <algorithm>
#include <cmath>

namespace art {
namespace {

constexpr double tau = 2 * M_PI;

void paint_icon_tile(cairo_t* cr, double x, double y, double size)
{
    rounded_rect(cr, x, y, size, size, size * 0.22);
    cairo_pattern_t* sweep = cairo_pattern_create_linear(x, y, x + size, y + size);
    add_stop(sweep, 0, rgb(0x3C9EF5));
    add_stop(sweep, 1, rgb(theme::teal));
    cairo_set_source(cr, sweep);
    cairo_fill(cr);
    cairo_pattern_destroy(sweep);

    // The floor of 1.6 applies to tiles under about 19 pixels: a 16-pixel tile would get 1.36 from
    // the factor, while a 30-pixel one gets 2.55.
    const double stroke = std::max(1.6, size * 0.085);
    paint_download_mark(cr, x + size / 2, y + size * 0.47, size * 0.56, stroke, rgb(0xFFFFFF));
}

} // namespace

Surface draw_app_icon(int size)
{
    Surface canvas = new_canvas(size, size);
    if (!canvas)
        return nullptr;
    Context cr = draw_on(canvas);
    // Tiny icons keep a pixel of margin less, to stay as large as possible.
    const double margin = size <= 16 ? 0 : size / 32.0;
    paint_icon_tile(cr.get(), margin, margin, size - 2 * margin);
    return canvas;
}

Surface draw_logo(int width, int height)
{
    Surface canvas = new_canvas(width, height);
    if (!canvas)
        return nullptr;
    Context cr = draw_on(canvas);
    // At 130 x 37 the tile is 31 pixels, with 3 above and below, and the label box runs from x =
    // 39 to 128.
    const double tile = height - 6;
    paint_icon_tile(cr.get(), 1, 3, tile);
    draw_label(cr.get(), "QUpdate", tile + 8, 0, width - tile - 10, height, LabelStyle{20, true, rgb(theme::ink)});
    return canvas;
}

Surface draw_picture(int width, int height)
{
    Surface canvas = new_canvas(width, height);
    if (!canvas)
        return nullptr;
    Context cr = draw_on(canvas);
    paint_background_scene(cr.get(), width, height, 0.0);
    const double tile = width * 0.30;
    // A soft shadow lifts the tile off the sky.
    soft_glow(cr.get(), width / 2.0, height * 0.46 + tile * 0.08, tile * 0.9, rgb(0x2D6FB0, 0.22));
    paint_icon_tile(cr.get(), (width - tile) / 2, height * 0.46 - tile / 2, tile);
    return canvas;
}

Surface draw_animation_backdrop(int width, int height)
{
    Surface canvas = new_canvas(width, height);
    if (!canvas)
        return nullptr;
    Context cr = draw_on(canvas);
    set_colour(cr.get(), rgb(0xFFFFFF));
    cairo_paint(cr.get());
    // Two low waves along the bottom edge; the animation's own white
    // background covers the middle, so they stay below it.
    const double base[] = {height - 16.0, height - 9.0};
    const Colour tint[] = {rgb(0xDCEFFA), rgb(0xCFF1EC)};
    for (int w = 0; w < 2; ++w) {
        cairo_move_to(cr.get(), 0, base[w]);
        // The crests swing 3 pixels either way: at height 180 the first reaches up to 161, while a
        // centred animation of 130 ends at 155. The second wave is longer, shifted by one radian
        // and painted over the first.
        for (double x = 0; x <= width; x += 2)
            cairo_line_to(cr.get(), x, base[w] + 3.0 * std::sin(tau * x / (width * (0.8 + 0.3 * w)) + w));
        cairo_line_to(cr.get(), width, height);
        cairo_line_to(cr.get(), 0, height);
        cairo_close_path(cr.get());
        set_colour(cr.get(), tint[w]);
        cairo_fill(cr.get());
    }
    return canvas;
}

} // namespace art

/*
 * Creates the ARGB32 canvases and their antialiased contexts, reads their size and saves them as
 * PNG files.
 */
#include "resources/draw/canvas.h"

namespace art {

Surface new_canvas(int width, int height)
{
    Surface canvas(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    // Cairo hands back an error surface rather than null, so only the status shows a failure;
    // returning null here lets callers test the pointer alone.
    if (cairo_surface_status(canvas.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    return canvas;
}

Context draw_on(const Surface& canvas)
{
    Context cr(cairo_create(canvas.get()));
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_BEST);
    return cr;
}

int canvas_width(const Surface& canvas)
{
    return cairo_image_surface_get_width(canvas.get());
}

int canvas_height(const Surface& canvas)
{
    return cairo_image_surface_get_height(canvas.get());
}

bool write_png(const Surface& canvas, const std::string& path, std::string& error)
{
    cairo_surface_flush(canvas.get());
    const cairo_status_t status = cairo_surface_write_to_png(canvas.get(), path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        error = path + ": " + cairo_status_to_string(status);
        return false;
    }
    return true;
}

} // namespace art

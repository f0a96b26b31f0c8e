#pragma once

// Owned Cairo canvases for the artwork generator. Single-threaded: the
// generator draws one image at a time on the main thread.

#include <cairo.h>

#include <memory>
#include <string>

namespace art {

struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextRelease {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

using Surface = std::unique_ptr<cairo_surface_t, SurfaceRelease>;
using Context = std::unique_ptr<cairo_t, ContextRelease>;

// A fully transparent ARGB32 canvas; null when Cairo cannot allocate it.
Surface new_canvas(int width, int height);

// A drawing context on the canvas, antialiased, with the origin top-left.
Context draw_on(const Surface& canvas);

int canvas_width(const Surface& canvas);
int canvas_height(const Surface& canvas);

// Writes the canvas as a PNG file; on failure says why in `error`.
bool write_png(const Surface& canvas, const std::string& path, std::string& error);

} // namespace art

/*
 * Copies a rectangle of the X root window into plain pixels over a short-lived connection of its
 * own, and writes such a copy to a PNG through cairo.
 */
#include "screen_shot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <cstring>
#include <memory>

namespace uitest {

ScreenShot grab_screen(int left, int top, int width, int height)
{
    ScreenShot shot;
    struct DisplayClose {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };
    std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
    if (!display)
        return shot;
    // The rectangle must lie wholly on the screen, or X answers BadMatch instead of clipping it.
    XImage* image = XGetImage(display.get(), DefaultRootWindow(display.get()), left, top,
                              static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return shot;
    shot.width = width;
    shot.height = height;
    // Row order matters: at() finds pixel (x, y) at y * width + x, so with width 540 pixel (2, 1)
    // is entry 542.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            shot.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff);
    XDestroyImage(image);
    return shot;
}

bool ScreenShot::save_png(const std::string& path) const
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    // RGB24 keeps each pixel in 32 bits and ignores the top byte, so rows copy unconverted, one at
    // a time because the stride is cairo's choice.
    for (int y = 0; y < height; ++y)
        std::memcpy(data + static_cast<std::size_t>(y) * stride, pixels.data() + static_cast<std::size_t>(y) * width,
                    static_cast<std::size_t>(width) * 4);
    cairo_surface_mark_dirty(s);
    bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

} // namespace uitest

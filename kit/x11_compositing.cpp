#include "kit/x11_compositing.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <memory>
#include <string>

namespace kit {
namespace {

struct DisplayClose {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

} // namespace

unsigned long blending_visual_id()
{
    // A short connection of its own: the window's connection does not exist
    // before the window, and the visual must be chosen before.
    std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
    if (!display)
        return 0;
    Display* d = display.get();
    int screen = DefaultScreen(d);
    std::string selection = "_NET_WM_CM_S" + std::to_string(screen);
    if (XGetSelectionOwner(d, XInternAtom(d, selection.c_str(), False)) == None)
        return 0;
    XVisualInfo info{};
    if (!XMatchVisualInfo(d, screen, 32, TrueColor, &info))
        return 0;
    // The layout of the kit's pictures: alpha in the top byte, then R, G, B.
    if (info.red_mask != 0xff0000UL || info.green_mask != 0xff00UL || info.blue_mask != 0xffUL)
        return 0;
    return info.visualid;
}

bool set_input_area(void* display, unsigned long window, const Rect& area)
{
    auto* d = static_cast<Display*>(display);
    int event_base = 0, error_base = 0;
    if (!d || !window || !XShapeQueryExtension(d, &event_base, &error_base))
        return false;
    XRectangle rect{static_cast<short>(area.left), static_cast<short>(area.top),
                    static_cast<unsigned short>(area.width()), static_cast<unsigned short>(area.height())};
    XShapeCombineRectangles(d, window, ShapeInput, 0, 0, &rect, 1, ShapeSet, Unsorted);
    XFlush(d);
    return true;
}

} // namespace kit

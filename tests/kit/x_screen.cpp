/*
 * Inspects and drives an X display through one Xlib connection, opened on construction and closed
 * on destruction. Callers check ok() first, since the other methods use the connection unguarded.
 * Input goes out as XTest or warp requests that are flushed but not waited for, while the queries
 * wait for the server's reply. find_window turns a title into the window id that the other window
 * queries take.
 */
#include "x_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace kittest {

XScreen::XScreen() : display_(XOpenDisplay(nullptr)) {}

XScreen::~XScreen()
{
    if (display_)
        XCloseDisplay(static_cast<Display*>(display_));
}

unsigned long XScreen::pixel(int x, int y)
{
    auto* d = static_cast<Display*>(display_);
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    // The failure value has bits set above the low 24, so it cannot equal a colour, which is
    // masked to 0xffffff below.
    if (!image)
        return 0xdeadbeef;
    unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return p;
}

void XScreen::move_pointer(int x, int y)
{
    auto* d = static_cast<Display*>(display_);
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XFlush(d);
}

void XScreen::warp_pointer(int x, int y)
{
    auto* d = static_cast<Display*>(display_);
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    XFlush(d);
}

std::optional<std::pair<int, int>> XScreen::window_origin(unsigned long window)
{
    auto* d = static_cast<Display*>(display_);
    int x = 0, y = 0;
    Window child = 0;
    // The window's own (0, 0) is expressed in root coordinates, so a window nested in a frame
    // gives its place on the screen, not its offset in the parent.
    if (!XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child))
        return std::nullopt;
    return std::make_pair(x, y);
}

std::optional<XScreen::TextProperty> XScreen::wm_name(unsigned long window)
{
    auto* d = static_cast<Display*>(display_);
    XTextProperty property{};
    if (!XGetWMName(d, window, &property) || !property.value)
        return std::nullopt;
    TextProperty result;
    if (char* type = XGetAtomName(d, property.encoding)) {
        result.type = type;
        XFree(type);
    }
    // Decoded in a UTF-8 locale, as a desktop's clients run.
    std::string old_locale = std::setlocale(LC_CTYPE, nullptr);
    // setlocale acts on the whole process and may overwrite the string it returned before, hence
    // the copy above and the restoring right after the conversion.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    char** list = nullptr;
    int count = 0;
    int status = XmbTextPropertyToTextList(d, &property, &list, &count);
    std::setlocale(LC_CTYPE, old_locale.c_str());
    XFree(property.value);
    if (status != Success || count < 1)
        return std::nullopt;
    result.utf8 = list[0];
    XFreeStringList(list);
    return result;
}

bool XScreen::compositing()
{
    auto* d = static_cast<Display*>(display_);
    std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    return XGetSelectionOwner(d, XInternAtom(d, selection.c_str(), False)) != None;
}

std::optional<std::string> XScreen::net_wm_name(unsigned long window)
{
    auto* d = static_cast<Display*>(display_);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length limit counts 32-bit units, so at most 4096 * 4 = 16384 bytes of the name are
    // read.
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), 0, 4096, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) != Success ||
        !data)
        return std::nullopt;
    std::string text(reinterpret_cast<char*>(data), count);
    XFree(data);
    return text;
}

std::optional<unsigned long> XScreen::find_window(const std::string& net_wm_name_utf8)
{
    auto* d = static_cast<Display*>(display_);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Direct children of the root come bottom to top in stacking order, so among windows of equal
    // name the lowest one is returned.
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<unsigned long> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        // A window without the property gives nullopt, which compares unequal to every string,
        // even an empty one.
        if (net_wm_name(children[i]) == net_wm_name_utf8)
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

void XScreen::key(unsigned long keysym)
{
    auto* d = static_cast<Display*>(display_);
    // No modifier is pressed along with the key, so a keysym that needs Shift acts as its key's
    // unshifted one unless Shift is already down.
    const KeyCode code = XKeysymToKeycode(d, keysym);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XFlush(d);
}

void XScreen::button(bool down)
{
    auto* d = static_cast<Display*>(display_);
    XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
    XFlush(d);
}

} // namespace kittest

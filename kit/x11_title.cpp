/*
 * Turns UTF-8 text into an X text property, first in the ICCCM style and then as UTF8_STRING, and
 * stores it under both legacy names.
 */
#include "kit/x11_title.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace kit {

bool set_legacy_x11_title(void* display, unsigned long window, std::string_view utf8)
{
    auto* d = static_cast<Display*>(display);
    if (!d || !window)
        return false;
    // Xlib expects a NUL-terminated string, which a string_view does not promise.
    std::string text(utf8);
    char* list[] = {text.data()};
    XTextProperty property{};
    // A positive result counts characters the standard form could not hold.
    int status = Xutf8TextListToTextProperty(d, list, 1, XStdICCTextStyle, &property);
    if (status != Success) {
        // A partial conversion still allocates a value, which must be freed before the retry
        // overwrites its pointer.
        if (status > 0 && property.value)
            XFree(property.value);
        property = XTextProperty{};
        status = Xutf8TextListToTextProperty(d, list, 1, XUTF8StringStyle, &property);
    }
    if (status != Success || !property.value) {
        if (property.value)
            XFree(property.value);
        return false;
    }
    XSetWMName(d, window, &property);
    XSetWMIconName(d, window, &property);
    XFree(property.value);
    XFlush(d);
    return true;
}

} // namespace kit

#pragma once

#include <string_view>

// The legacy title properties of an X window (WM_NAME, WM_ICON_NAME), which
// older clients and window managers read in place of _NET_WM_NAME.
namespace kit {

// Sets both from UTF-8 text in the standard interchange form: STRING when
// Latin-1 holds the text, COMPOUND_TEXT otherwise (UTF8_STRING only for
// characters neither holds). `display` is an Xlib Display*.
bool set_legacy_x11_title(void* display, unsigned long window, std::string_view utf8);

} // namespace kit

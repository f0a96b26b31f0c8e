#pragma once

#include "kit/geometry.h"

// What an X display offers a window that wants to be blended with the
// desktop behind it.
namespace kit {

// The id of a 32-bit visual with alpha when a compositing manager runs on
// the default screen of $DISPLAY (it owns the _NET_WM_CM_S<screen>
// selection); 0 when windows cannot be blended there.
unsigned long blending_visual_id();

// Limits where `window` takes pointer input to `area` (window coordinates),
// so that clicks on what it draws around itself reach what lies below.
// `display` is an Xlib Display*.
bool set_input_area(void* display, unsigned long window, const Rect& area);

} // namespace kit

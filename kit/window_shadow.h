#pragma once

#include "kit/cairo_handles.h"
#include "kit/geometry.h"

// What sets a frameless window apart from the desktop behind it: a soft
// shadow around it where the display blends windows (a compositing
// manager), and a thin edge line on its outline where it cannot.
namespace kit {

// Room around the window for its shadow, on each side.
inline constexpr int kShadowMargin = 14;

// An ARGB32 picture of `window` size plus kShadowMargin on each side: the
// shadow of a window with corners of `radii`, falling a little downwards,
// transparent where it has faded out.
SurfacePtr render_window_shadow(Size window, Size radii);

// The edge line along the outline of a window-sized picture with rounded
// corners. Its coverage is drawn once per size and kept, so painting it again
// (under an animation, every frame) blends a thin band along the outline and
// strokes nothing. Owned by one window's paint manager, used on its thread.
class WindowEdge {
public:
    // Paints the line along the outline of `window` with corners of `radii`,
    // over what is already painted there.
    void paint(cairo_t* cr, Size window, Size radii);

private:
    SurfacePtr coverage_;  // A8, `window_` sized
    Size window_;
    Size radii_;
};

} // namespace kit

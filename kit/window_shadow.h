#pragma once

#include "kit/cairo_handles.h"
#include "kit/geometry.h"

#include <vector>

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
// corners. It is drawn once per size and kept as four thin strips along the
// sides, so painting it again (under an animation, every frame) blends
// those strips and strokes nothing. Owned by one window's paint manager,
// used on its thread.
class WindowEdge {
public:
    // Paints the line along the outline of `window` with corners of `radii`,
    // over what is already painted there, within `within` (the part of the
    // window being painted: strips outside it cost nothing).
    void paint(cairo_t* cr, Size window, Size radii, const Rect& within);

private:
    struct Strip {
        Rect area;           // in the window
        SurfacePtr picture;  // ARGB32 of the area's size
    };
    void draw_strips();

    std::vector<Strip> strips_;
    Size window_;
    Size radii_;
};

} // namespace kit

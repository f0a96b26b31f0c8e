#pragma once

// The download animation of the side panel: a comet-tailed arc circling a
// quiet track around a gently bobbing download arrow, on white.

#include "resources/draw/canvas.h"
#include "resources/draw/paint.h"

#include <vector>

namespace art {

inline constexpr int loading_width = 180;
inline constexpr int loading_height = 130;
inline constexpr int loading_frame_count = 75;

// One seamless loop: the frame after the last is the first again.
std::vector<Surface> draw_loading_frames();

// The download mark (an arrow into a tray) centred on cx, cy, about `unit`
// tall; the arrow alone moves down by `arrow_drop`. Shared with the icon and
// the logo.
void paint_download_mark(cairo_t* cr, double cx, double cy, double unit, double stroke, const Colour& colour,
                         double arrow_drop = 0);

} // namespace art

#pragma once

// The main window's animated background: a soft blue-teal sky with slowly
// circling light and swaying waves, bright at the bottom where the status
// text and the progress bar sit.

#include "resources/draw/canvas.h"

#include <vector>

namespace art {

inline constexpr int background_width = 540;
inline constexpr int background_height = 360;
inline constexpr int background_frame_count = 35;

// One seamless loop: the frame after the last is the first again.
std::vector<Surface> draw_background_frames();

// The same scene, still, at any size (for the large side-panel picture).
void paint_background_scene(cairo_t* cr, double width, double height, double phase);

} // namespace art

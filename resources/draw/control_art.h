#pragma once

// Flat control skins: push buttons in their states, edit fields, check
// boxes, radio options and the progress bar's track and fill.

#include "resources/draw/canvas.h"

#include <cstdint>
#include <string>

namespace art {

enum class ButtonLook { primary, primary_hot, primary_disabled, secondary };

// A button face with its label lettered in.
Surface draw_button(int width, int height, ButtonLook look, const std::string& label);

// An input field: a rounded box with a hairline border.
Surface draw_field(int width, int height, std::uint32_t fill, std::uint32_t border, double radius);

enum class MarkState { normal, selected, disabled };

// 16 x 16 check box and radio option marks.
Surface draw_check_box(MarkState state);
Surface draw_radio(MarkState state);

// The progress bar's fill (shown up to the current value, unstretched) and
// its track.
Surface draw_progress_fill(int width, int height);
Surface draw_progress_track(int width, int height);

} // namespace art

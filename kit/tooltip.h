#pragma once

#include "kit/font_desc.h"
#include "kit/geometry.h"

#include <cairo.h>

#include <string_view>

// A tooltip drawn inside its window: the text is wrapped to the window's
// width, and the box is placed beside the pointer (below it, else above it)
// and kept inside the window, so none of the text is lost at an edge.
namespace kit {

struct ToolTipPlacement {
    Rect box;   // the framed box, inside the window
    Rect text;  // where the wrapped text goes, inside the box
};

// The space kept between the box and the window's edges, and the pointer.
inline constexpr int kToolTipMargin = 4;

// Where `text` shows for a pointer resting at `pointer` in a window of
// `client` size. Text taller than the window keeps its end: the middle of
// it gives way to an ellipsis.
ToolTipPlacement place_tooltip(cairo_t* cr, std::wstring_view text, const FontSpec& font, Point pointer, Size client);

// Draws the tooltip placed as place_tooltip says; returns its box.
Rect paint_tooltip(cairo_t* cr, std::wstring_view text, const FontSpec& font, Point pointer, Size client);

} // namespace kit

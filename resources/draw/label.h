#pragma once

// Button and logo lettering, set with Pango in the packaged CJK font so the
// artwork never depends on whatever fonts a machine happens to have.

#include "resources/draw/paint.h"

#include <cairo.h>

#include <string>

namespace art {

// The one face the artwork is lettered in (Debian: fonts-wqy-microhei).
inline constexpr const char* label_face = "WenQuanYi Micro Hei";

// True when fontconfig resolves `label_face` to that very font; otherwise
// `error` names what it found instead.
bool label_face_installed(std::string& error);

struct LabelStyle {
    double pixel_size = 14;
    bool bold = false;
    Colour colour;
};

// Draws UTF-8 `text` centred in the box x, y, w, h.
void draw_label(cairo_t* cr, const std::string& text, double x, double y, double w, double h,
                const LabelStyle& style);

} // namespace art

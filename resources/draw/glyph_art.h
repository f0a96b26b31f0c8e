#pragma once

// Small line glyphs: window buttons, the settings gear and field icons.

#include "resources/draw/canvas.h"
#include "resources/draw/paint.h"

namespace art {

// An optional round backdrop behind a glyph (hover states); alpha 0 = none.
struct GlyphLook {
    Colour ink;
    Colour backdrop = rgb(0xFFFFFF, 0.0);
};

Surface draw_close_glyph(int size, const GlyphLook& look);
Surface draw_minimise_glyph(int size, const GlyphLook& look);
Surface draw_gear_glyph(int size, const GlyphLook& look);
// Line glyphs drawn like the close and minimise glyphs (same stroke), for
// buttons that sit beside them.
Surface draw_retry_glyph(int size, const GlyphLook& look);
Surface draw_gear_outline_glyph(int size, const GlyphLook& look);
Surface draw_user_glyph(int size, const Colour& ink);
Surface draw_lock_glyph(int size, const Colour& ink);

} // namespace art

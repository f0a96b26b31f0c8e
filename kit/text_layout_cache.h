#pragma once

#include "kit/cairo_handles.h"
#include "kit/font_desc.h"
#include "kit/geometry.h"
#include "kit/text_layout.h"

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Text laid out for a box, kept between paints: a label repainted under an
// animation is shaped once, not on every frame. Owned by one window's paint
// manager and used on its UI thread only.
namespace kit {

// A text laid out for a box of a given size with the TextFlags of
// Painter::draw_text; `size` is its pixel size. An unwrapped layout (width
// -1) is aligned by the caller, a wrapped one by Pango.
struct BoxedLayout {
    LayoutPtr layout;
    Size size;
    bool unwrapped = false;
    // The text drawn once over transparency, box sized, in `drawn_colour`
    // with its origin at `drawn_at` in the box: painting it again (over an
    // animation, every frame) blends this picture and draws no glyph.
    SurfacePtr drawn;
    std::uint32_t drawn_colour = 0;
    Point drawn_at;
};

// Lays out `text` for a box of `box` with `flags`, on `cr`.
BoxedLayout lay_out_text(cairo_t* cr, std::wstring_view text, const FontSpec& font, Size box, unsigned flags);

class TextLayoutCache {
public:
    // The layout of `text` in `font` for `box` and `flags`, made on `cr`
    // when it is not kept yet and brought up to date with `cr` when it is.
    // Valid until the next call.
    BoxedLayout& get(cairo_t* cr, std::wstring_view text, const FontSpec& font, Size box, unsigned flags);

private:
    struct Entry {
        std::wstring text;
        FontSpec font;
        Size box;
        unsigned flags = 0;
        cairo_matrix_t made_under{};
        BoxedLayout laid_out;
    };
    // Enough for every text one window shows at a time; least recently
    // used last.
    static constexpr std::size_t kCapacity = 32;
    std::vector<Entry> entries_;
};

} // namespace kit

/*
 * Measures caret positions with a Pango layout and finds the one closest to a given x, for example
 * to place a caret from a pointer position.
 */
#include "kit/caret_offsets.h"

#include "kit/text_layout.h"

#include "platform/narrow_text.h"

#include <pango/pangocairo.h>

#include <cstdlib>
#include <string>

namespace kit {

std::vector<int> caret_offsets(cairo_t* cr, std::wstring_view text, const FontSpec& font)
{
    LayoutPtr layout = make_text_layout(cr, text, font);
    std::vector<int> offsets;
    offsets.reserve(text.size() + 1);
    int byte_index = 0;
    for (std::size_t i = 0;; ++i) {
        PangoRectangle strong;
        // Pango wants a byte index, not a character index: for "éa" the calls use 0, 2 and 3.
        pango_layout_get_cursor_pos(layout.get(), byte_index, &strong, nullptr);
        // Converts Pango units to pixels, rounding to the nearest.
        offsets.push_back(PANGO_PIXELS(strong.x));
        if (i == text.size())
            break;
        // The layout holds the text as UTF-8: step over this character's bytes.
        byte_index += static_cast<int>(platform::wide_to_utf8(std::wstring(1, text[i])).size());
    }
    return offsets;
}

int nearest_caret(const std::vector<int>& offsets, int x)
{
    int best = 0;
    // The strict comparison keeps the earlier position on a tie: offsets 0 and 10 with x 5 give 0.
    // An empty list also gives 0.
    for (std::size_t i = 1; i < offsets.size(); ++i)
        if (std::abs(offsets[i] - x) < std::abs(offsets[static_cast<std::size_t>(best)] - x))
            best = static_cast<int>(i);
    return best;
}

} // namespace kit

/*
 * Lays out text for a box under a set of flags and keeps the results in a vector ordered by last
 * use. A hit moves its entry to the front and lays it out again if the cairo transform has
 * changed; a miss drops the last entry when the vector is full, then inserts a new one in front.
 * The returned reference points into that vector, so the next call may move or drop what it refers
 * to.
 */
#include "kit/text_layout_cache.h"

#include "kit/painter.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>

namespace kit {

BoxedLayout lay_out_text(cairo_t* cr, std::wstring_view text, const FontSpec& font, Size box, unsigned flags)
{
    BoxedLayout out;
    out.layout = make_text_layout(cr, text, font);
    PangoLayout* l = out.layout.get();
    pango_layout_set_width(l, box.cx * PANGO_SCALE);
    if (flags & TextSingleLine)
        pango_layout_set_single_paragraph_mode(l, TRUE);
    // The width set above survives only for wrapping or an ellipsis; any other text goes back to
    // -1, and the caller then has to align it.
    if (flags & TextWordBreak)
        pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    else if (!(flags & TextEndEllipsis))
        pango_layout_set_width(l, -1);
    if (flags & TextEndEllipsis)
        pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
    // Without a height Pango cuts each paragraph to one line; with it, lines wrap until the box is
    // full and only then end in an ellipsis.
    if ((flags & TextEndEllipsis) && (flags & TextWordBreak))
        pango_layout_set_height(l, box.cy * PANGO_SCALE);
    PangoAlignment align = (flags & TextCenter) ? PANGO_ALIGN_CENTER : (flags & TextRight) ? PANGO_ALIGN_RIGHT
                                                                                              : PANGO_ALIGN_LEFT;
    pango_layout_set_alignment(l, align);
    pango_layout_get_pixel_size(l, &out.size.cx, &out.size.cy);
    out.unwrapped = pango_layout_get_width(l) < 0;
    return out;
}

BoxedLayout& TextLayoutCache::get(cairo_t* cr, std::wstring_view text, const FontSpec& font, Size box,
                                  unsigned flags)
{
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.flags == flags && e.box == box && e.font == font && e.text == text;
    });
    cairo_matrix_t matrix;
    cairo_get_matrix(cr, &matrix);
    if (found != entries_.end()) {
        // A hit at index 2 turns entries 0 1 2 into 2 0 1, so the entry must be read from the
        // front afterwards, not through `found`.
        std::rotate(entries_.begin(), found, found + 1);
        Entry& kept = entries_.front();
        // Pango shapes for the transform it was given; under another one
        // the text is laid out again.
        if (std::memcmp(&kept.made_under, &matrix, sizeof matrix) != 0) {
            kept.made_under = matrix;
            pango_cairo_update_layout(cr, kept.laid_out.layout.get());
            pango_layout_get_pixel_size(kept.laid_out.layout.get(), &kept.laid_out.size.cx, &kept.laid_out.size.cy);
            // The kept picture shows glyphs shaped for the old transform, so it goes too.
            kept.laid_out.drawn.reset();
        }
        return kept.laid_out;
    }
    if (entries_.size() == kCapacity)
        entries_.pop_back();
    Entry entry{std::wstring(text), font, box, flags, matrix, lay_out_text(cr, text, font, box, flags)};
    entries_.insert(entries_.begin(), std::move(entry));
    return entries_.front().laid_out;
}

} // namespace kit

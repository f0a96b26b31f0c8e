/*
 * Places and paints a tooltip inside its window. Both entry points wrap the text through the same
 * helper and hand the layout to the same placement function, so the box that is reported and the
 * box that is painted agree for equal input. Nothing is kept between calls: the text is laid out
 * anew each time.
 */
#include "kit/tooltip.h"

#include "kit/painter.h"
#include "kit/text_layout.h"

#include <algorithm>
#include <cmath>

namespace kit {
namespace {

constexpr int kPadX = 4;
constexpr int kPadY = 3;
// Below the pointer by the height of a usual cursor.
constexpr int kBelowPointer = 20;
constexpr std::uint32_t kBackColour = 0xffffffe1;
constexpr std::uint32_t kFrameColour = 0xff767676;
constexpr std::uint32_t kTextColour = 0xff000000;

// The text's layout wrapped to the widest line the window allows and, when
// even that is taller than the window, cut to its height in the middle.
LayoutPtr wrapped_layout(cairo_t* cr, std::wstring_view text, const FontSpec& font, Size client)
{
    LayoutPtr layout = make_text_layout(cr, text, font);
    // A client 200 wide leaves 200 - 2 * (4 + 4) = 184 for text. The floor of 1 keeps the limit
    // positive in a tiny window, since Pango takes a negative width as no limit.
    int max_text_width = std::max(client.cx - 2 * (kToolTipMargin + kPadX), 1);
    int max_text_height = std::max(client.cy - 2 * (kToolTipMargin + kPadY), 1);
    PangoLayout* l = layout.get();
    int w = 0, h = 0;
    pango_layout_get_pixel_size(l, &w, &h);
    if (w > max_text_width) {
        pango_layout_set_width(l, max_text_width * PANGO_SCALE);
        pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
        pango_layout_get_pixel_size(l, &w, &h);
    }
    // The width is set again because text with many short lines skips the branch above, and Pango
    // needs a width to ellipsize.
    if (h > max_text_height) {
        pango_layout_set_width(l, max_text_width * PANGO_SCALE);
        pango_layout_set_height(l, max_text_height * PANGO_SCALE);
        pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_MIDDLE);
    }
    return layout;
}

ToolTipPlacement place(PangoLayout* layout, Point pointer, Size client)
{
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    int w = logical.width + 2 * kPadX, h = logical.height + 2 * kPadY;
    // When the box is wider than the window the upper bound falls back to the lower one, so the
    // clamp stays valid and the box starts at the left margin.
    int lowest_x = kToolTipMargin, highest_x = std::max(client.cx - kToolTipMargin - w, lowest_x);
    int x = std::clamp(pointer.x, lowest_x, highest_x);
    int y = pointer.y + kBelowPointer;
    // With a client 100 high, a box 26 high and the pointer at y 60, the box would end at 106,
    // past 96, so it goes above at 60 - 4 - 26 = 30.
    if (y + h > client.cy - kToolTipMargin) {
        int above = pointer.y - kToolTipMargin - h;
        // Neither below nor above: as low as the window lets it be.
        y = above >= kToolTipMargin ? above : std::max(client.cy - kToolTipMargin - h, kToolTipMargin);
    }
    Rect box{x, y, x + w, y + h};
    // The logical rectangle need not start at the layout's origin, so its offset is taken off to
    // make the visible text begin exactly at the padding.
    return ToolTipPlacement{box, Rect{x + kPadX - logical.x, y + kPadY - logical.y, box.right - kPadX, box.bottom - kPadY}};
}

} // namespace

ToolTipPlacement place_tooltip(cairo_t* cr, std::wstring_view text, const FontSpec& font, Point pointer, Size client)
{
    LayoutPtr layout = wrapped_layout(cr, text, font, client);
    return place(layout.get(), pointer, client);
}

Rect paint_tooltip(cairo_t* cr, std::wstring_view text, const FontSpec& font, Point pointer, Size client)
{
    LayoutPtr layout = wrapped_layout(cr, text, font, client);
    ToolTipPlacement at = place(layout.get(), pointer, client);
    Painter painter(cr);
    painter.fill_rect(at.box, kBackColour);
    painter.stroke_rect(at.box, 1, kFrameColour);
    cairo_save(cr);
    // The clip keeps glyphs inside the box even where the cut text is still larger than it.
    cairo_rectangle(cr, at.box.left, at.box.top, at.box.width(), at.box.height());
    cairo_clip(cr);
    cairo_set_source_rgba(cr, ((kTextColour >> 16) & 0xff) / 255.0, ((kTextColour >> 8) & 0xff) / 255.0,
                          (kTextColour & 0xff) / 255.0, 1.0);
    cairo_move_to(cr, at.text.left, at.text.top);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
    return at.box;
}

} // namespace kit

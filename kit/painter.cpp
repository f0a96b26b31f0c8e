/*
 * Turns rectangles, stretched images and boxed text into Cairo calls on a borrowed context, with
 * Pango laying out the glyphs. draw_image splits a picture into pieces and hands them to
 * draw_piece. Text takes one of two routes: with a layout cache, the glyphs are drawn once into a
 * picture stored beside the layout and blended from there; otherwise Pango draws them straight
 * onto the context. Clips are stacked on Cairo's saved states, so each push needs its pop, in
 * reverse order. The free functions work on a bare context and share the same path and layout
 * code.
 */
#include "kit/painter.h"

#include "kit/cairo_handles.h"
#include "kit/control.h"
#include "kit/text_layout.h"
#include "kit/text_layout_cache.h"

#include "platform/narrow_text.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace kit {

// Flips layer_passed_ once the walk leaves the layer or an ancestor of it. paints_own and done
// read that flag: in an up_to_layer pass it ends the painting, in an above_layer pass it begins
// it.
void Painter::passed(const CControlUI* control)
{
    if (!layer_ || layer_passed_)
        return;
    // Ancestors count because the walk may skip the subtree that holds the layer; leaving the
    // parent then still has to mark the layer as passed.
    for (const CControlUI* c = layer_; c; c = c->GetParent())
        if (c == control) {
            layer_passed_ = true;
            return;
        }
}

namespace {

struct FontDescriptionRelease {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
struct AttrListRelease {
    void operator()(PangoAttrList* a) const { pango_attr_list_unref(a); }
};

// Faces named by layouts are often missing here; the CJK font that setup
// installs stands behind each of them.
std::string family_list(const std::wstring& face)
{
    // Pango tries the families in the order listed: the face "Arial" gives "Arial,WenQuanYi Micro
    // Hei,sans-serif". An empty face adds no comma, which would otherwise put an empty entry in
    // front.
    std::string families = std::string(platform::bytes_of(platform::wide_to_utf8(face)));
    if (!families.empty())
        families += ",";
    return families + "WenQuanYi Micro Hei,sans-serif";
}

} // namespace

// Sets no width on the layout, so text does not wrap until a caller gives it one. The description
// and attribute list are released on return; the layout keeps its own copy of the first and a
// reference to the second.
LayoutPtr make_text_layout(cairo_t* cr, std::wstring_view text, const FontSpec& font)
{
    LayoutPtr layout(pango_cairo_create_layout(cr));
    std::unique_ptr<PangoFontDescription, FontDescriptionRelease> desc(pango_font_description_new());
    std::string families = family_list(font.face);
    pango_font_description_set_family(desc.get(), families.c_str());
    // An absolute size is in device units, not points, counted in 1/PANGO_SCALE: a size of 12
    // becomes 12 * 1024 = 12288. Zero and negative sizes are raised to 1.
    pango_font_description_set_absolute_size(desc.get(), std::max(font.size, 1) * PANGO_SCALE);
    pango_font_description_set_weight(desc.get(), font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc.get(), font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout.get(), desc.get());
    if (font.underline) {
        std::unique_ptr<PangoAttrList, AttrListRelease> attrs(pango_attr_list_new());
        // The list takes ownership of the attribute, so it must not be freed here. With no range
        // set, it covers the whole text.
        pango_attr_list_insert(attrs.get(), pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        pango_layout_set_attributes(layout.get(), attrs.get());
    }
    platform::Utf8String utf8 = platform::wide_to_utf8(std::wstring(text));
    // The length counts UTF-8 bytes, not characters. Pango copies the text, so utf8 can end with
    // this function.
    pango_layout_set_text(layout.get(), utf8.data(), static_cast<int>(utf8.size()));
    return layout;
}

void add_round_rect_path(cairo_t* cr, const Rect& r, int rx, int ry)
{
    double w = r.width(), h = r.height();
    // Radii are capped at half the side so that opposite corners cannot overlap: a 100 by 20
    // rectangle with radii 16, 16 gets 16 across but 10 down.
    double ax = std::min<double>(rx, w / 2), ay = std::min<double>(ry, h / 2);
    // A zero radius must not reach the scaling below, as Cairo rejects a matrix that cannot be
    // inverted.
    if (ax <= 0 || ay <= 0) {
        cairo_rectangle(cr, r.left, r.top, w, h);
        return;
    }
    // Without a new sub-path, the first arc would be joined by a line to whatever point the path
    // ended at before.
    cairo_new_sub_path(cr);
    // Four quarter ellipses, drawn on a scaled unit circle.
    auto corner = [&](double cx, double cy, double from, double to) {
        // Restoring brings back the matrix but keeps the path, which Cairo does not save with the
        // state. The ellipse therefore stays while its scale does not distort a later stroke.
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, ax, ay);
        cairo_arc(cr, 0, 0, 1, from, to);
        cairo_restore(cr);
    };
    // Clockwise from the top right, as y grows downwards and -M_PI / 2 points up. cairo_arc links
    // each arc to the previous end with a line, which makes the straight sides.
    corner(r.right - ax, r.top + ay, -M_PI / 2, 0);
    corner(r.right - ax, r.bottom - ay, 0, M_PI / 2);
    corner(r.left + ax, r.bottom - ay, M_PI / 2, M_PI);
    corner(r.left + ax, r.top + ay, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

Size measure_text(cairo_t* cr, std::wstring_view text, const FontSpec& font)
{
    LayoutPtr layout = make_text_layout(cr, text, font);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout.get(), &w, &h);
    return Size{w, h};
}

void Painter::set_color(std::uint32_t argb)
{
    // Cairo takes colour parts that are not multiplied by alpha: 0x80FF0000 becomes red 1.0 with
    // alpha 128/255, about 0.5.
    cairo_set_source_rgba(cr_, ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0, (argb & 0xff) / 255.0,
                          ((argb >> 24) & 0xff) / 255.0);
}

void Painter::fill_rect(const Rect& r, std::uint32_t argb)
{
    if (r.empty())
        return;
    set_color(argb);
    cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
    cairo_fill(cr_);
}

void Painter::fill_round_rect(const Rect& r, int rx, int ry, std::uint32_t argb)
{
    if (r.empty())
        return;
    set_color(argb);
    add_round_rect_path(cr_, r, rx, ry);
    cairo_fill(cr_);
}

void Painter::stroke_rect(const Rect& r, int width, std::uint32_t argb)
{
    if (r.empty() || width <= 0)
        return;
    set_color(argb);
    cairo_set_line_width(cr_, width);
    // Cairo centres a line on its path, so the path is moved in by half the width to keep the
    // stroke inside r. For a 10 by 10 rectangle at 0, 0 and width 1 it runs from 0.5 to 9.5 and
    // fills whole pixels.
    double half = width / 2.0;
    cairo_rectangle(cr_, r.left + half, r.top + half, r.width() - width, r.height() - width);
    cairo_stroke(cr_);
}

void Painter::draw_piece(cairo_surface_t* image, const Rect& from, const Rect& to)
{
    // An empty source would also mean a division by zero in the scale below.
    if (from.empty() || to.empty())
        return;
    cairo_save(cr_);
    // The clip is set before the transform, so it is in target coordinates. It also bounds
    // cairo_paint, which would otherwise spread the padded edge pixels over the whole context.
    cairo_rectangle(cr_, to.left, to.top, to.width(), to.height());
    cairo_clip(cr_);
    cairo_translate(cr_, to.left, to.top);
    cairo_scale(cr_, static_cast<double>(to.width()) / from.width(), static_cast<double>(to.height()) / from.height());
    // A piece of its own, padded at its edges, so scaling never blends in
    // pixels of the neighbouring pieces.
    SurfacePtr piece(cairo_surface_create_for_rectangle(image, from.left, from.top, from.width(), from.height()));
    cairo_set_source_surface(cr_, piece.get(), 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

void Painter::draw_image(cairo_surface_t* image, const Rect& control, const ImageRef& ref)
{
    if (!image)
        return;
    int iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
    Rect source{0, 0, iw, ih};
    // Limits the requested part to the pixels the image has; a part wholly outside leaves nothing
    // to draw.
    if (ref.source)
        source = intersect(*ref.source, source);
    Rect target = control;
    if (ref.dest)
        target = Rect{control.left + ref.dest->left, control.top + ref.dest->top, control.left + ref.dest->right,
                      control.top + ref.dest->bottom};
    if (source.empty() || target.empty())
        return;
    const Margins& c = ref.corner;
    if (c == Margins{}) {
        draw_piece(image, source, target);
        return;
    }
    // Nine pieces: corners unscaled, edges stretched along one axis, the
    // middle along both.
    int sx[4] = {source.left, source.left + c.left, source.right - c.right, source.right};
    // Neighbouring cells share a cut. With a source 30 wide, a target 100 wide at 0 and side
    // corners of 10, sx is 0, 10, 20, 30 and tx is 0, 10, 90, 100, so the middle column stretches
    // from 10 to 80 pixels. draw_piece skips cells without area, such as those of a zero margin.
    int sy[4] = {source.top, source.top + c.top, source.bottom - c.bottom, source.bottom};
    int tx[4] = {target.left, target.left + c.left, target.right - c.right, target.right};
    int ty[4] = {target.top, target.top + c.top, target.bottom - c.bottom, target.bottom};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            draw_piece(image, Rect{sx[col], sy[row], sx[col + 1], sy[row + 1]},
                       Rect{tx[col], ty[row], tx[col + 1], ty[row + 1]});
}

void Painter::draw_text(const Rect& r, std::wstring_view text, const FontSpec& font, std::uint32_t argb,
                        unsigned flags)
{
    if (r.empty() || text.empty())
        return;
    Size box{r.width(), r.height()};
    // Owns the layout when there is no cache, so that the reference below stays valid to the end
    // of the function.
    BoxedLayout fresh;
    BoxedLayout& laid_out =
        layouts_ ? layouts_->get(cr_, text, font, box, flags) : (fresh = lay_out_text(cr_, text, font, box, flags));
    const int w = laid_out.size.cx, h = laid_out.size.cy;
    double x = r.left;
    if (laid_out.unwrapped) {
        // Unwrapped text: align it ourselves since Pango aligns within the width.
        if (flags & TextCenter)
            x = r.left + (r.width() - w) / 2.0;
        else if (flags & TextRight)
            x = r.right - w;
    }
    double y = r.top;
    if (flags & TextVCenter)
        y = r.top + (r.height() - h) / 2.0;
    else if (flags & TextBottom)
        y = r.bottom - h;

    cairo_save(cr_);
    cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
    cairo_clip(cr_);
    // Kept relative to the box and on whole pixels, so a kept picture still fits when the box
    // moves. floor also rounds down for text larger than its box: height 25 in a box of 20 gives
    // -2.5 and then -3, where a cast alone would give -2.
    Point at{static_cast<int>(std::floor(x)) - r.left, static_cast<int>(std::floor(y)) - r.top};
    // Without a cache the layout is dropped on return, so a picture made for it would be wasted.
    if (!layouts_ || !blend_kept_text(laid_out, r, argb, at)) {
        set_color(argb);
        cairo_move_to(cr_, r.left + at.x, r.top + at.y);
        pango_cairo_show_layout(cr_, laid_out.layout.get());
    }
    cairo_restore(cr_);
}

// Paints `laid_out` from the picture kept of it, drawing that first when it
// is missing or was drawn in another colour or place. The text blends to
// the same pixels as its glyphs drawn one by one: each glyph's coverage
// weighs the colour before it is laid over what is below. False where no
// picture is kept: under a transform, or for a box too large to keep.
bool Painter::blend_kept_text(BoxedLayout& laid_out, const Rect& r, std::uint32_t argb, Point at)
{
    // That is 131072 pixels, or 512 KiB at four bytes each, for one text.
    constexpr long kLargestKeptBox = 512L * 256L;
    cairo_matrix_t matrix;
    cairo_get_matrix(cr_, &matrix);
    bool identity = matrix.xx == 1 && matrix.yy == 1 && matrix.xy == 0 && matrix.yx == 0 && matrix.x0 == 0 &&
                    matrix.y0 == 0;
    if (!identity || static_cast<long>(r.width()) * r.height() > kLargestKeptBox)
        return false;
    // The old picture is dropped before the new one is tried, so a failure leaves none behind and
    // the caller draws the glyphs directly.
    if (!laid_out.drawn || laid_out.drawn_colour != argb || laid_out.drawn_at != at) {
        laid_out.drawn.reset();
        SurfacePtr picture(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, r.width(), r.height()));
        CairoPtr cr(cairo_create(picture.get()));
        // The temporary Painter merely borrows the context; the colour set through it stays in the
        // context for the text below.
        Painter(cr.get()).set_color(argb);
        cairo_move_to(cr.get(), at.x, at.y);
        pango_cairo_show_layout(cr.get(), laid_out.layout.get());
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
            return false;
        cr.reset();
        laid_out.drawn = std::move(picture);
        laid_out.drawn_colour = argb;
        laid_out.drawn_at = at;
    }
    cairo_set_source_surface(cr_, laid_out.drawn.get(), r.left, r.top);
    cairo_paint(cr_);
    return true;
}

void Painter::push_clip(const Rect& r)
{
    // The new clip is intersected with the one in force, so nested containers can only narrow it.
    // The saved state is the one pop_clip returns to.
    cairo_save(cr_);
    cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
    cairo_clip(cr_);
}

void Painter::push_round_clip(const Rect& r, int rx, int ry)
{
    cairo_save(cr_);
    add_round_rect_path(cr_, r, rx, ry);
    cairo_clip(cr_);
}

void Painter::pop_clip()
{
    // Brings back the whole state saved by the matching push, so colour, line width and transform
    // set in between are undone along with the clip.
    cairo_restore(cr_);
}

} // namespace kit

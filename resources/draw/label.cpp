/*
 * Sets text with Pango and confirms beforehand that the lettering font is present. Both entry
 * points build their font through the same helper, so the check asks for the same family that the
 * drawing later uses. The check has to come first, because drawing reports no errors and would
 * letter in whatever substitute Pango picks. Pango and cairo objects that must be released are
 * held in unique_ptr with matching deleters, so early returns leak nothing.
 */
#include "resources/draw/label.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <memory>

namespace art {
namespace {

struct GObjectRelease {
    void operator()(void* object) const { g_object_unref(object); }
};
struct FontDescriptionRelease {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
struct FontOptionsRelease {
    void operator()(cairo_font_options_t* o) const { cairo_font_options_destroy(o); }
};

using FontDescription = std::unique_ptr<PangoFontDescription, FontDescriptionRelease>;

// The size is absolute, in Pango units of 1/1024 pixel, so 14 becomes 14336 and no screen
// resolution enters into it.
FontDescription describe(double pixel_size, bool bold)
{
    FontDescription font(pango_font_description_new());
    pango_font_description_set_family(font.get(), label_face);
    pango_font_description_set_weight(font.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(font.get(), pixel_size * PANGO_SCALE);
    return font;
}

// Greyscale antialiasing with light hinting: no colour fringes baked into
// images that are shown on any screen.
void use_grey_antialiasing(PangoContext* context)
{
    std::unique_ptr<cairo_font_options_t, FontOptionsRelease> options(cairo_font_options_create());
    cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options.get());
}

} // namespace

bool label_face_installed(std::string& error)
{
    PangoFontMap* map = pango_cairo_font_map_get_default(); // owned by Pango
    std::unique_ptr<PangoContext, GObjectRelease> context(pango_font_map_create_context(map));
    FontDescription wanted = describe(14, false);
    // Pango answers with the closest font it has, so a non-null result proves little; the family
    // of the loaded font is compared below.
    std::unique_ptr<PangoFont, GObjectRelease> font(pango_font_map_load_font(map, context.get(), wanted.get()));
    if (!font) {
        error = std::string("no font at all for ") + label_face;
        return false;
    }
    FontDescription found(pango_font_describe(font.get()));
    const char* family = pango_font_description_get_family(found.get());
    if (!family || std::string(family) != label_face) {
        error = std::string(label_face) + " is not installed (got " + (family ? family : "nothing") + ")";
        return false;
    }
    return true;
}

void draw_label(cairo_t* cr, const std::string& text, double x, double y, double w, double h,
                const LabelStyle& style)
{
    std::unique_ptr<PangoLayout, GObjectRelease> layout(pango_cairo_create_layout(cr));
    use_grey_antialiasing(pango_layout_get_context(layout.get()));
    // The layout must be told that its context changed, or it may keep measurements made with the
    // earlier font options.
    pango_layout_context_changed(layout.get());
    FontDescription font = describe(style.pixel_size, style.bold);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), text.c_str(), -1);

    // Centre the ink, not the logical box: CJK faces carry generous leading
    // that would push the glyphs visibly off centre.
    PangoRectangle ink;
    pango_layout_get_pixel_extents(layout.get(), &ink, nullptr);
    // Subtracting ink.x cancels the gap between the layout origin and the first inked pixel. With
    // x 10, w 100, ink.width 41 and ink.x 2 this gives 37.5, rounded to 38, so the ink starts at
    // pixel 40.
    const double left = std::round(x + (w - ink.width) / 2.0 - ink.x);
    const double top = std::round(y + (h - ink.height) / 2.0 - ink.y);

    cairo_save(cr);
    set_colour(cr, style.colour);
    cairo_move_to(cr, left, top);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

} // namespace art

#pragma once

#include "kit/font_desc.h"
#include "kit/geometry.h"
#include "kit/image_ref.h"

#include <cairo.h>

#include <cstdint>
#include <string_view>

// Drawing primitives the controls use, over a Cairo context that the
// caller owns. Colours are 0xAARRGGBB. Used on the UI thread during a paint.
namespace kit {

// Text placement flags for Painter::draw_text.
enum TextFlags : unsigned {
    TextLeft = 0,
    TextCenter = 1u << 0,
    TextRight = 1u << 1,
    TextTop = 0,
    TextVCenter = 1u << 2,
    TextBottom = 1u << 3,
    TextSingleLine = 1u << 4,
    TextWordBreak = 1u << 5,
    TextEndEllipsis = 1u << 6,
};

class TextLayoutCache;
class CControlUI;

struct BoxedLayout;

// Which part of the tree a pass paints, around the window's layer control
// (see paint_layer.h): all of it, the layer and what lies below it, or only
// what lies above it.
enum class LayerPart { whole, up_to_layer, above_layer };

class Painter {
public:
    // With `layouts`, texts are laid out through that cache (which must
    // outlive the painter); without, afresh on every draw.
    explicit Painter(cairo_t* cr, TextLayoutCache* layouts = nullptr) : cr_(cr), layouts_(layouts) {}

    cairo_t* cairo() const { return cr_; }

    // Restricts the controls that paint to one side of `layer`, in paint
    // order (see LayerPart). The walk of the tree is the same either way,
    // so clips of containers apply as in a whole paint.
    void set_layer_part(const CControlUI* layer, LayerPart part)
    {
        layer_ = layer;
        part_ = layer ? part : LayerPart::whole;
        layer_passed_ = false;
    }
    // Whether `control` paints its own parts (not its children) in this pass.
    bool paints_own(const CControlUI* control) const
    {
        switch (part_) {
        case LayerPart::up_to_layer:
            return !layer_passed_;
        case LayerPart::above_layer:
            return layer_passed_ && control != layer_;
        case LayerPart::whole:
            break;
        }
        return true;
    }
    // Nothing later in paint order paints in this pass.
    bool done() const { return part_ == LayerPart::up_to_layer && layer_passed_; }
    // The walk has gone past `control` and all it holds, painted or not.
    void passed(const CControlUI* control);

    void fill_rect(const Rect& r, std::uint32_t argb);
    // A rectangle with elliptic corners of radii rx, ry (0 gives square corners).
    void fill_round_rect(const Rect& r, int rx, int ry, std::uint32_t argb);
    void stroke_rect(const Rect& r, int width, std::uint32_t argb);

    // Draws `image` for a control at `control` as `ref` describes: into
    // ref.dest (relative to the control) or over the whole control, taking
    // ref.source (or the whole image), keeping ref.corner unscaled.
    void draw_image(cairo_surface_t* image, const Rect& control, const ImageRef& ref);

    // Draws text inside `r` (clipped to it).
    void draw_text(const Rect& r, std::wstring_view text, const FontSpec& font, std::uint32_t argb, unsigned flags);

    void push_clip(const Rect& r);
    void push_round_clip(const Rect& r, int rx, int ry);
    void pop_clip();

private:
    void set_color(std::uint32_t argb);
    bool blend_kept_text(BoxedLayout& laid_out, const Rect& r, std::uint32_t argb, Point at);
    void draw_piece(cairo_surface_t* image, const Rect& from, const Rect& to);

    cairo_t* cr_;
    TextLayoutCache* layouts_;
    const CControlUI* layer_ = nullptr;
    LayerPart part_ = LayerPart::whole;
    bool layer_passed_ = false;
};

// Adds a rounded-rectangle path to `cr` (used for clips and window shapes).
void add_round_rect_path(cairo_t* cr, const Rect& r, int rx, int ry);

// The pixel size of `text` laid out in one line with `font`.
Size measure_text(cairo_t* cr, std::wstring_view text, const FontSpec& font);

} // namespace kit

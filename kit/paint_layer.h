#pragma once

#include "kit/geometry.h"

#include <cstddef>
#include <cstdint>
#include <span>

// A window's layer: one control that paints its area opaquely and changes
// often (an animated background). The paint manager keeps what the controls
// above it paint (over transparency) as a picture of its own, so a change of
// the layer alone is written straight into the window's pixels, each pixel
// composed with what lies above it, with no control painted again.
//
// The window's pixels are composed the same way when the whole tree paints,
// so a pixel written by the layer is the pixel a full paint gives.
namespace kit {

// What the manager lends a layer for one change, during a paint, on the UI
// thread. Nothing here outlives the call.
struct LayerCanvas {
    // The window's picture: premultiplied ARGB, `stride` pixels a row.
    std::uint32_t* pixels = nullptr;
    std::size_t stride = 0;
    // What paints above the layer, premultiplied ARGB of the window's size.
    const std::uint32_t* above = nullptr;
    std::size_t above_stride = 0;
    // Bit x % 64 of word y * covered_words + x / 64 is set where `above`
    // is not fully transparent.
    const std::uint64_t* covered = nullptr;
    std::size_t covered_words = 0;
    // Where the layer writes: the window without its rounded corners, which
    // the manager paints through the tree. At most three bands.
    std::span<const Rect> bands;
};

class PaintLayer {
public:
    // Writes every pixel of the layer that differs from what the window
    // shows into `canvas` (inside its bands only), as `compose_over` of what
    // is above and the layer's new opaque pixel. False when it cannot (the
    // window does not show a picture it knows); then the manager paints
    // `area` through the tree instead. Called by the paint manager during a
    // paint, on the UI thread; it must not invalidate.
    virtual bool PaintChange(const LayerCanvas& canvas, const Rect& area) = 0;
    // Whether the pending change alters any pixel inside `rect` (window
    // coordinates); asked before PaintChange, for the rounded corners the
    // tree paints. True when unsure.
    virtual bool ChangesWithin(const Rect& rect) = 0;
    // The opaque colours the layer shows in `rect` once the pending change
    // is made, row by row into `out` (`rect`'s size); false when it cannot
    // tell. Asked before PaintChange, for the rounded corners: what the tree
    // paints there over a colour is remembered.
    virtual bool ColoursAfterChange(const Rect& rect, std::span<std::uint32_t> out) = 0;

protected:
    ~PaintLayer() = default;
};

// `above` (premultiplied ARGB) over the opaque `below`, rounded exactly as
// pixman's OVER rounds, so that it agrees with Cairo painting the one over
// the other; a transparent `above` leaves `below` as it is.
inline std::uint32_t compose_over(std::uint32_t above, std::uint32_t below)
{
    // No branch: over text the alpha changes from pixel to pixel.
    std::uint32_t keep = 255 - (above >> 24);
    auto scale = [keep](std::uint32_t pair) {
        std::uint32_t t = pair * keep + 0x00800080u;
        return ((t + ((t >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    };
    std::uint32_t rb = scale(below & 0x00ff00ffu) + (above & 0x00ff00ffu);
    std::uint32_t ag = scale((below >> 8) & 0x00ff00ffu) + ((above >> 8) & 0x00ff00ffu);
    // Premultiplied colours never pass 255 once added; saturate anyway, as
    // pixman does.
    rb |= 0x01000100u - ((rb >> 8) & 0x00010001u);
    ag |= 0x01000100u - ((ag >> 8) & 0x00010001u);
    return (rb & 0x00ff00ffu) | ((ag & 0x00ff00ffu) << 8);
}

} // namespace kit

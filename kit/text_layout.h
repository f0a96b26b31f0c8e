#pragma once

#include "kit/font_desc.h"

#include <pango/pangocairo.h>

#include <memory>
#include <string_view>

// Pango layouts of the kit's text: the face a layout names, backed by the
// CJK font that setup installs, at the font's pixel size.
namespace kit {

struct LayoutRelease {
    void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutRelease>;

// An unwrapped layout of `text` in `font` for drawing on `cr`.
LayoutPtr make_text_layout(cairo_t* cr, std::wstring_view text, const FontSpec& font);

} // namespace kit

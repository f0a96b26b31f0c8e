#pragma once

#include "kit/font_desc.h"

#include <cairo.h>

#include <string_view>
#include <vector>

namespace kit {

// Where a caret stands before each character of `text` and after the last,
// laid out in one line with `font` on `cr`: text.size() + 1 offsets in
// pixels from the text's left edge.
std::vector<int> caret_offsets(cairo_t* cr, std::wstring_view text, const FontSpec& font);

// The caret position (0 to offsets.size() - 1) nearest to `x`, measured like
// the offsets.
int nearest_caret(const std::vector<int>& offsets, int x);

} // namespace kit

#pragma once

#include "util/narrow_string.h"

// The tool's names for the conversions between wide strings and the two
// narrow encodings (see platform/narrow_text.h).
namespace util {

using platform::gbk_to_wide;
using platform::utf8_to_wide;
using platform::wide_to_gbk;
using platform::wide_to_utf8;

} // namespace util

#pragma once

#include "kit/geometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Parsers for the value forms that layout attributes use. Each returns
// nothing for text it cannot read, so callers can report the attribute.
namespace kit {

// A decimal integer, optionally signed and surrounded by blanks.
std::optional<int> parse_int(std::wstring_view text);

// A pixel measure: an integer within +-kMaxPixels, so sums of many of them
// cannot overflow.
inline constexpr int kMaxPixels = 65535;
std::optional<int> parse_pixels(std::wstring_view text);

// "true"/"false" ignoring case (what layouts write for flags).
std::optional<bool> parse_bool(std::wstring_view text);

// One to four comma-separated pixel measures "l,t,r,b"; missing trailing values
// are 0, so "10,0,10" means left 10, top 0, right 10, bottom 0.
std::optional<Margins> parse_margins(std::wstring_view text);

// Exactly two pixel measures "cx,cy".
std::optional<Size> parse_size(std::wstring_view text);

// A colour as #AARRGGBB, #RRGGBB, 0xAARRGGBB or 0xRRGGBB (hex digits in any
// case). Six digits mean opaque. The result is 0xAARRGGBB.
std::optional<std::uint32_t> parse_color(std::wstring_view text);

// Attribute setters: each stores the value read from `text` in `field` and
// returns true, or leaves `field` alone and returns false when `text` cannot
// be read (so the caller can report the attribute).
bool assign_bool(bool& field, std::wstring_view text);
bool assign_color(std::uint32_t& field, std::wstring_view text);

// ASCII case-insensitive comparison, for attribute and element names.
bool equals_ignoring_case(std::wstring_view a, std::wstring_view b);

} // namespace kit

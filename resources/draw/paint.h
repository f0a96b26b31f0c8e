#pragma once

// Colours and path helpers shared by every piece of artwork.

#include <cairo.h>

#include <cstdint>

namespace art {

struct Colour {
    double r = 0, g = 0, b = 0, a = 1;
};

// 0xRRGGBB with an opacity of 0..1.
constexpr Colour rgb(std::uint32_t hex, double alpha = 1.0)
{
    return Colour{((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0, alpha};
}

// The product's palette: calm blues and teals on near-white.
namespace theme {
inline constexpr std::uint32_t blue = 0x2D8CF0;
inline constexpr std::uint32_t blue_deep = 0x1F78D9;
inline constexpr std::uint32_t teal = 0x2EC4B6;
inline constexpr std::uint32_t ink = 0x1E2022;
inline constexpr std::uint32_t slate = 0x3F4A56;
inline constexpr std::uint32_t muted = 0x8A94A0;
inline constexpr std::uint32_t line = 0xC9D1DA;
inline constexpr std::uint32_t faint = 0xE6ECF2;
inline constexpr std::uint32_t field = 0xEFEFEF;
} // namespace theme

Colour mix(const Colour& from, const Colour& to, double t);

void set_colour(cairo_t* cr, const Colour& c);
void add_stop(cairo_pattern_t* pattern, double offset, const Colour& c);

// A closed rectangle path with circular corners of radius r.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r);

// Fills the current path with a vertical gradient from `top` to `bottom`
// spanning y0..y1, and keeps the path.
void fill_vertical(cairo_t* cr, double y0, double y1, const Colour& top, const Colour& bottom);

// A soft round glow: `c` at the centre fading to nothing at `radius`.
void soft_glow(cairo_t* cr, double cx, double cy, double radius, const Colour& c);

// A stroke of the current path with round caps and joins.
void round_stroke(cairo_t* cr, double width, const Colour& c);

// Fills the current path with `fill` and draws a 1-pixel `border` along it.
void fill_and_outline(cairo_t* cr, const Colour& fill, const Colour& border);

} // namespace art

#pragma once

#include "kit/cairo_handles.h"

#include <cstdint>
#include <span>
#include <string>

// Decoding of image bytes into Cairo surfaces (ARGB32, premultiplied).
namespace kit {

// Decodes PNG bytes; null for bytes that are not a readable PNG.
SurfacePtr decode_png(std::span<const std::uint8_t> bytes);

// Reads a PNG file; null when it is missing or unreadable.
SurfacePtr load_png_file(const std::string& path);

} // namespace kit

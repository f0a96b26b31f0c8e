#pragma once

#include "kit/cairo_handles.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Decoding of image bytes into Cairo surfaces (ARGB32, premultiplied).
namespace kit {

// Decodes PNG bytes; null for bytes that are not a readable PNG.
SurfacePtr decode_png(std::span<const std::uint8_t> bytes);

// Decodes the first frame of a GIF (a still background; animation is the
// business of an animation control) with GifDecoder, reading nothing after
// it. Null for unreadable bytes, a frame whose pixels break off, or images
// larger than the decoder's limits.
SurfacePtr decode_gif_first_frame(std::span<const std::uint8_t> bytes);

// Decodes by resource type: "GIF" as GIF, anything else as PNG.
SurfacePtr decode_image(std::span<const std::uint8_t> bytes, std::wstring_view type);

// Reads a PNG file; null when it is missing or unreadable.
SurfacePtr load_png_file(const std::string& path);

} // namespace kit

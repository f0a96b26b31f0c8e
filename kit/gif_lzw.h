#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The compressed pixels of one GIF image, decompressed. giflib's own line
// reader walks each string through a stack, pixel by pixel; here every
// string of the code table is known to stand earlier in the output, so a
// code is decoded as one copy from there. On the main window's background
// this decodes the 35 frames about three times as fast.
//
// Input is untrusted; nothing is read or written outside the spans. Any
// thread; no state between calls.
namespace kit {

// Decompresses `data`, which starts at an image's LZW minimum code size
// byte and goes on with its data sub-blocks (up to their empty terminator or
// the end of the span), into `out`, in the order the image stores its
// pixels. Returns how many indexes were written: out.size() when the image
// is whole, fewer when its data breaks off (a code that names no string yet,
// the end code or the end of the data before the last pixel, or a minimum
// code size outside 1..8). What follows the last pixel is not read. Past
// the count returned, `out` may hold anything: strings are copied a word at
// a time where the span has room.
std::size_t decompress_gif_pixels(std::span<const std::uint8_t> data, std::span<std::uint8_t> out);

} // namespace kit

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The compressed pixels of one GIF image: the minimum code size byte, then
// data sub-blocks up to an empty one. Decoded here rather than through
// giflib, which spends several times as long per pixel; the animation
// decodes one frame per tick of its first pass, so this is what a frame
// costs.
namespace kit {

// Decodes into `out` (palette indexes in the order the file stores them)
// until it is full, the image's end code comes, the data runs out, or a
// code that cannot occur appears. Returns how many indexes were written:
// fewer than out.size() means the pixels broke off. Untrusted input is
// safe: nothing is read or written outside the two spans.
std::size_t decode_gif_lzw(std::span<const std::uint8_t> data, std::span<std::uint8_t> out);

} // namespace kit

#pragma once

#include "kit/gif_file.h"
#include "kit/gif_frames.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// A GIF's frames decoded ahead of time, as one block of bytes kept beside
// the GIF (compiled into the program next to it): the logical screen, each
// frame's record, delay and palette, the frames kept whole as palette
// indexes, the changes from frame to frame as bit masks and new indexes,
// and the exact rectangles that change. A decoder built from the block
// shows the frames straight from its bytes, with no giflib and no copy.
//
// The block names the GIF it was made from by its length and a checksum of
// its first bytes; a block made for other bytes, of another version, or
// damaged is refused, and the GIF is then decoded as usual.
//
// Layout: a header, a table of one fixed-size entry per frame, then the
// arrays the entries point to, each at a multiple of 8 bytes from the
// block's start, little-endian. The block must start at an address that is
// a multiple of 8 (the change masks are read in place as 64-bit words).
//
// Any thread; nothing is shared.
namespace kit {

inline constexpr std::uint32_t kGifFramesBlobVersion = 1;
// How much of the GIF the pairing checksum covers.
inline constexpr std::size_t kGifFramesPairedPrefix = 16 * 1024;

// The frames of the GIF in `gif`, decoded by GifDecoder, as a block. False
// (with `out` empty) when the GIF does not read, or a frame is not an
// opaque palette frame (a decoder keeps those as pictures) or breaks off.
bool write_gif_frames_blob(std::span<const std::uint8_t> gif, std::vector<std::uint8_t>& out);

// Reads a block made for the GIF `gif`; only the first bytes of `gif` are
// read. True with `file` and `frames` filled when the block is whole, of
// this version, made for these bytes, and every offset, size and value in
// it is in range; the frames then view `blob`, which must outlive them.
// False with both empty otherwise.
bool read_gif_frames_blob(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> gif, GifFile& file,
                          GifFrames& frames);

} // namespace kit

#pragma once

#include "kit/gif_canvas.h"
#include "kit/gif_delta.h"

#include <cstdint>
#include <vector>

// Every frame of a GIF in the compact form a GifDecoder keeps them in once
// decoded: what a decoder needs to show them without decoding anything.
// Made by a decoder that has decoded every frame (GifDecoder::export_frames)
// and handed to one that shows them (GifDecoder's constructor from frames);
// the elements may be views of bytes decoded ahead of time.
namespace kit {

// What is known of the change from a frame to the next.
enum class GifChangeKnown : std::uint8_t {
    unknown = 0,  // nothing: the whole screen may change
    bounds = 1,   // its rectangle only
    pixels = 2,   // its rectangle and the changed pixels
};

struct GifFrames {
    // One per frame: the palette, and the indexes of a frame kept whole.
    std::vector<GifPicture> pictures;
    // Frame i is kept as changes[i - 1] over the frame before; never frame 0.
    std::vector<bool> by_change;
    // One per frame: from frame i to the next, the last to the first.
    std::vector<GifDelta> changes;
    std::vector<GifChangeKnown> known;
};

} // namespace kit

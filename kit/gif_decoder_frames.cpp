// The decoder's frames handed out whole, and a decoder built from frames
// decoded ahead of time.
#include "kit/gif_decoder.h"

#include "kit/gif_stream.h"

namespace kit {

// decoded_ starts at the frame count, so decode_up_to returns at once for a valid index and the
// stream is never opened. close_the_loop does not run either, so the change from the last frame to
// the first has to arrive in frames.
GifDecoder::GifDecoder(const GifFile& file, GifFrames frames)
    : file_(file), frames_(std::move(frames.pictures)), whole_(frames_.size(), true),
      by_delta_(std::move(frames.by_change)), changes_(std::move(frames.changes)),
      change_known_(frames_.size(), Change::unknown), decoded_(frames_.size()),
      stream_(std::make_unique<GifStream>())
{
    // The two enums are cast into each other by number, here and in export_frames.
    static_assert(static_cast<int>(Change::unknown) == static_cast<int>(GifChangeKnown::unknown) &&
                  static_cast<int>(Change::bounds) == static_cast<int>(GifChangeKnown::bounds) &&
                  static_cast<int>(Change::pixels) == static_cast<int>(GifChangeKnown::pixels));
    for (std::size_t i = 0; i < change_known_.size() && i < frames.known.size(); ++i)
        change_known_[i] = static_cast<Change>(frames.known[i]);
    // Shorter lists are padded: the extra frames count as not kept by change, with an empty
    // change.
    by_delta_.resize(frames_.size(), false);
    changes_.resize(frames_.size());
}

bool GifDecoder::export_frames(GifFrames& out)
{
    out = GifFrames{};
    if (frames_.empty())
        return false;
    decode_up_to(frames_.size() - 1);
    // All frames are checked before out is filled, so out stays empty on failure.
    for (std::size_t i = 0; i < frames_.size(); ++i)
        if (!whole_[i] || !is_indexed(i))
            return false;
    out.pictures.resize(frames_.size());
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        // Empty for a frame kept as a change; by_change and changes carry what is needed to
        // rebuild it.
        out.pictures[i].indexes = frames_[i].indexes;
        out.pictures[i].palette = frames_[i].palette;
    }
    out.by_change = by_delta_;
    out.changes = changes_;
    out.known.reserve(change_known_.size());
    for (Change known : change_known_)
        out.known.push_back(static_cast<GifChangeKnown>(known));
    return true;
}

std::size_t GifDecoder::owned_frame_bytes() const
{
    std::size_t bytes = 0;
    // A surface counts as stride times height: 400 bytes by 50 rows adds 20000.
    for (const GifPicture& frame : frames_)
        bytes += frame.indexes.owned_bytes() + frame.palette.owned_bytes() +
                 (frame.surface ? static_cast<std::size_t>(cairo_image_surface_get_stride(frame.surface.get())) *
                                      static_cast<std::size_t>(cairo_image_surface_get_height(frame.surface.get()))
                                : 0);
    for (const GifDelta& change : changes_)
        bytes += change.changed.owned_bytes() + change.indexes.owned_bytes();
    return bytes;
}

} // namespace kit

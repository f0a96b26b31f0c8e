#pragma once

#include "kit/cairo_handles.h"
#include "kit/geometry.h"
#include "kit/gif_canvas.h"
#include "kit/gif_delta.h"
#include "kit/gif_file.h"
#include "kit/gif_frames.h"
#include "kit/paint_layer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// Decodes the frames of a GIF when they are wanted, not before: asking for
// frame n decodes the frames up to n that are not decoded yet, composing
// each onto the logical screen (disposal and transparency applied), and
// keeps every decoded frame in its compact form (GifPicture), so a frame is
// decoded once however often it is shown. An opaque palette frame that
// follows another is kept as the change from that one (GifDelta) where
// that is smaller: frames are then shown by writing what changed into the
// expanded picture of the frame before. Once every frame is decoded the
// decoder lets go of giflib and of its working screen.
//
// A palette index with no entry in the colour map is transparent, like the
// frame's transparent index: the pixel keeps what is below it, and never
// paints a colour the file did not give. A frame whose compressed pixels
// break off shows the rows decoded before the break over what was below.
//
// Owned and used by one thread at a time.
namespace kit {

class GifStream;

class GifDecoder {
public:
    // `bytes` and `file` (what read_gif made of them) must outlive the
    // decoder.
    GifDecoder(std::span<const std::uint8_t> bytes, const GifFile& file);
    // A decoder whose frames are decoded already (see gif_frames.h): it
    // shows them and never reads a GIF. `file` must outlive it, and so must
    // whatever the frames view; `frames` must suit `file` (as
    // read_gif_frames_blob checks).
    GifDecoder(const GifFile& file, GifFrames frames);
    ~GifDecoder();
    GifDecoder(const GifDecoder&) = delete;
    GifDecoder& operator=(const GifDecoder&) = delete;

    // The composed picture of frame `index`: an RGB24 surface when the
    // frame is opaque, else ARGB32 (premultiplied). It belongs to the
    // decoder and stays valid until the next call. Null for an index past
    // the last frame.
    cairo_surface_t* picture(std::size_t index);
    // The same where only rows [top, bottom) of the picture are used: the
    // other rows may show another frame.
    cairo_surface_t* picture(std::size_t index, int top, int bottom);
    // Frame `index` as an ARGB32 surface of its own; null for an index past
    // the last frame or when no memory could be had.
    SurfacePtr copy_picture(std::size_t index);

    // Frame `index` paints every pixel of the logical screen opaque; false
    // for an index past the last frame.
    bool is_opaque(std::size_t index);
    // The part of the logical screen whose pixels differ between frames
    // `from` and `to`: exact from a frame to the next (and from the last to
    // the first once every frame is decoded), else the whole screen; empty
    // for the same frame.
    Rect change_between(std::size_t from, std::size_t to);

    // Writes the pixels that change from frame `from` to the next into the
    // window through `canvas`, which shows `from` (see write_gif_delta),
    // with the frame's corner at `origin`, only inside `within`. False, with
    // nothing written, when the next frame is not kept as the change from
    // `from`.
    bool write_next(std::size_t from, const LayerCanvas& canvas, Point origin, const Rect& within);
    // Whether going from frame `from` to the next changes a pixel inside
    // `rect` (frame coordinates); true when that is not known.
    bool next_changes_within(std::size_t from, const Rect& rect);
    // The colours of frame `index` in `rect` (frame coordinates), row by row
    // into `out` (the rect's size), as 0xffRRGGBB; false when the frame is
    // not opaque or `rect` does not lie inside it.
    bool opaque_colours(std::size_t index, const Rect& rect, std::span<std::uint32_t> out);

    // How many frames have been decoded so far.
    std::size_t decoded_frames() const { return decoded_; }
    // Frame `index` has been decoded, and its pixels did not break off.
    bool is_whole(std::size_t index) const { return index < whole_.size() && whole_[index]; }

    // Decodes every frame and gives them in their compact form (owned
    // copies). False, with `out` empty, when a frame is not an opaque
    // palette frame or its pixels break off.
    bool export_frames(GifFrames& out);
    // Heap bytes held for the decoded frames, the expanded picture aside:
    // none for frames that view bytes decoded ahead of time.
    std::size_t owned_frame_bytes() const;

private:
    void decode_up_to(std::size_t index);
    void decode_next();
    bool read_rows(const GifFrameRecord& record, std::vector<std::uint8_t>& indexes, std::vector<int>& rows,
                   std::vector<std::uint32_t>& colours);
    void apply_disposal_of_last();
    void materialise_canvas();
    void keep_compact(std::size_t index);
    void close_the_loop();
    bool is_indexed(std::size_t index) const { return !frames_[index].indexes.empty() || by_delta_[index]; }
    bool expand(std::size_t index, std::size_t shows, int top, int bottom);
    bool can_step(std::size_t from) const;
    bool step(std::size_t from, int top, int bottom);

    // What is known of the change from frame i to the next.
    enum class Change : std::uint8_t { unknown, bounds, pixels };

    std::span<const std::uint8_t> bytes_;
    const GifFile& file_;
    std::vector<GifPicture> frames_;
    std::vector<bool> whole_;
    // Frame i is kept as changes_[i - 1] over the frame before (its
    // palette stays in frames_[i]).
    std::vector<bool> by_delta_;
    // From frame i to the next, the last to the first.
    std::vector<GifDelta> changes_;
    std::vector<Change> change_known_;
    std::size_t decoded_ = 0;

    // Composition state, kept until every frame is decoded.
    std::unique_ptr<GifStream> stream_;
    std::unique_ptr<GifCanvas> canvas_;
    // The canvas is not drawn yet: it shows this decoded frame.
    std::optional<std::size_t> canvas_shows_;
    // The last decoded palette frame, whole, for the change to the next.
    GifPicture last_whole_;
    std::optional<std::size_t> last_whole_index_;
    std::vector<std::uint32_t> saved_;
    std::optional<std::size_t> last_;

    // Frames kept as indexes or changes are shown through one expanded
    // picture, whose rows are brought to a frame when they are painted:
    // the frame each row shows, kNoFrame where none.
    static constexpr std::size_t kNoFrame = static_cast<std::size_t>(-1);
    SurfacePtr expanded_;
    std::vector<std::size_t> row_frames_;
};

} // namespace kit

#pragma once

#include "kit/geometry.h"
#include "kit/gif_decoder.h"
#include "kit/gif_file.h"
#include "kit/paint_layer.h"

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Owns one animated image and draws its active frame at natural size. The
// encoded bytes are kept (or, when they outlive the image anyway, referred
// to); loading reads only the image's structure (size,
// frames, delays, loop count), and a frame's pixels are decoded when it is
// first drawn (see kit::GifDecoder), so an image that is never drawn costs
// no decoding. Frames decoded when the program was built are taken as they
// are, with their structure, and nothing is decoded.
//
// UI thread of the window that shows it.
class CImageEx {
public:
    CImageEx() = default;
    virtual ~CImageEx();
    CImageEx(const CImageEx&) = delete;
    CImageEx& operator=(const CImageEx&) = delete;

    // Replaces whatever was loaded by the image in `bytes`. True when the
    // bytes hold a readable GIF. Bytes that do not still leave an image
    // object, without frames: it draws nothing, and the owner does not try
    // them again.
    bool LoadFromMemory(std::size_t size, const std::uint8_t* bytes);
    // The same for bytes that outlive the image (resources compiled into
    // the program): they are read where they are, not copied.
    bool LoadFromLastingMemory(std::span<const std::uint8_t> bytes);
    // The same with the frames of `bytes` decoded ahead of time (a block
    // of kit/gif_frames_blob.h that outlives the image too): the frames are
    // shown straight from the block, and of `bytes` only the first few are
    // read. A block that is refused leaves the bytes decoded as above.
    bool LoadFromLastingMemory(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> frames);
    // Drops the image; nothing is loaded afterwards.
    void Release();

    // An image object exists (possibly without frames).
    bool IsLoaded() const { return m_image != nullptr; }
    unsigned GetFrameCount() const;
    int GetWidth() const;
    int GetHeight() const;
    // Delays in hundredths of a second, one per frame (0 where none is given).
    const std::vector<std::uint32_t>& GetFrameDelays() const;
    // 0 means endless.
    std::uint16_t GetLoopCount() const;
    // Frames whose pixels have been decoded so far.
    unsigned GetDecodedFrameCount() const;

    // The frame that the next Draw shows; out-of-range indexes are ignored.
    void SelectActiveFrame(unsigned index);
    unsigned GetActiveFrame() const { return m_activeFrame; }

    // Draws the active frame unscaled with its corner at the corner of
    // `rc`, or centred in `rc` (overhanging it when larger), clipped to
    // `clip`. Decodes the frame when it is drawn for the first time.
    void Draw(cairo_t* cr, const kit::Rect& rc, bool center, const kit::Rect& clip) const;
    // The same with frame `frame` in place of the active one.
    void DrawFrame(unsigned frame, cairo_t* cr, const kit::Rect& rc, bool center, const kit::Rect& clip) const;
    // True when Draw with `rc` and `center` would paint every pixel of
    // `area` opaque: the active frame (or `frame`) has no transparent pixel
    // and covers `area` within `rc`. Decodes that frame if it is not yet.
    bool CoversOpaquely(const kit::Rect& rc, bool center, const kit::Rect& area) const;
    bool CoversOpaquely(unsigned frame, const kit::Rect& rc, bool center, const kit::Rect& area) const;
    // The part of `rc` that Draw paints: the image at its corner or
    // centred, clipped to `rc`.
    kit::Rect DrawnArea(const kit::Rect& rc, bool center) const;
    // The part of `rc` whose pixels differ between drawing frame `from`
    // and drawing frame `to` (conservative: possibly more, never less).
    kit::Rect ChangedArea(unsigned from, unsigned to, const kit::Rect& rc, bool center) const;
    // Writes what changes from drawing frame `from` to drawing the frame
    // after it into the window through `canvas`, inside `within` (see
    // kit::GifDecoder::write_next). False when that frame is not kept as
    // the change from `from`.
    bool WriteNextFrame(unsigned from, const kit::LayerCanvas& canvas, const kit::Rect& rc, bool center,
                        const kit::Rect& within) const;
    // Whether drawing the frame after `from` in place of `from` changes a
    // pixel inside `area` (true when that is not known).
    bool NextFrameChangesWithin(unsigned from, const kit::Rect& area, const kit::Rect& rc, bool center) const;
    // The opaque colours drawing frame `frame` gives `area`, row by row into
    // `out` (the area's size); false unless the frame is opaque and covers
    // the area.
    bool FrameColours(unsigned frame, const kit::Rect& area, const kit::Rect& rc, bool center,
                      std::span<std::uint32_t> out) const;

private:
    bool Load(std::span<const std::uint8_t> bytes);
    bool LoadDecoded(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> frames);
    kit::Point ImageCorner(const kit::Rect& rc, bool center) const;

    // The encoded image (a copy in m_memory, or bytes that outlive it), its
    // structure, and the decoder that reads frames from both (declared
    // last: it refers to the others).
    std::vector<std::uint8_t> m_memory;
    std::span<const std::uint8_t> m_bytes;
    std::unique_ptr<kit::GifFile> m_image;
    std::unique_ptr<kit::GifDecoder> m_decoder;
    unsigned m_activeFrame = 0;
};

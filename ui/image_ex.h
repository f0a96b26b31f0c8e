#pragma once

#include "kit/geometry.h"
#include "ui/gif_decoder.h"

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

// Owns one decoded animated image and draws its active frame at natural
// size. The encoded bytes are not kept: every frame is decoded at load.
// Frames kept as palette indexes are expanded into one picture of the
// image's size when they are first drawn after becoming active.
//
// UI thread of the window that shows it.
class CImageEx {
public:
    CImageEx() = default;
    virtual ~CImageEx();
    CImageEx(const CImageEx&) = delete;
    CImageEx& operator=(const CImageEx&) = delete;

    // Replaces whatever was loaded by the image in `bytes`. True when the
    // bytes decode. Bytes that do not still leave an image object, without
    // frames: it draws nothing, and the owner does not try them again.
    bool LoadFromMemory(std::size_t size, const std::uint8_t* bytes);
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

    // The frame that the next Draw shows; out-of-range indexes are ignored.
    void SelectActiveFrame(unsigned index);
    unsigned GetActiveFrame() const { return m_activeFrame; }

    // Draws the active frame unscaled with its corner at the corner of
    // `rc`, or centred in `rc` (overhanging it when larger), clipped to
    // `clip`.
    void Draw(cairo_t* cr, const kit::Rect& rc, bool center, const kit::Rect& clip) const;

private:
    // The picture of the active frame, expanded when needed.
    cairo_surface_t* ActivePicture() const;

    std::unique_ptr<ui::GifFrames> m_image;
    unsigned m_activeFrame = 0;
    mutable kit::SurfacePtr m_expanded;
    mutable std::optional<unsigned> m_expandedFrame;
};

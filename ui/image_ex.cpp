#include "ui/image_ex.h"

#include "kit/gif_frames_blob.h"

#include <span>

namespace {

// GetFrameDelays returns a reference, so it needs an empty list that outlives the call when no
// image is loaded.
const std::vector<std::uint32_t> kNoDelays;

} // namespace

CImageEx::~CImageEx() = default;

bool CImageEx::LoadFromMemory(std::size_t size, const std::uint8_t* bytes)
{
    Release();
    if (!bytes || size == 0) {
        m_image = std::make_unique<kit::GifFile>();
        return false;
    }
    m_memory.assign(bytes, bytes + size);
    return Load(m_memory);
}

bool CImageEx::LoadFromLastingMemory(std::span<const std::uint8_t> bytes)
{
    Release();
    return Load(bytes);
}

bool CImageEx::LoadFromLastingMemory(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> frames)
{
    Release();
    return LoadDecoded(bytes, frames) || Load(bytes);
}

// The structure and every frame from the block, none from giflib.
bool CImageEx::LoadDecoded(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> frames)
{
    auto file = std::make_unique<kit::GifFile>();
    kit::GifFrames decoded;
    if (frames.empty() || !kit::read_gif_frames_blob(frames, bytes, *file, decoded))
        return false;
    m_image = std::move(file);
    m_bytes = bytes;
    m_decoder = std::make_unique<kit::GifDecoder>(*m_image, std::move(decoded));
    return true;
}

bool CImageEx::Load(std::span<const std::uint8_t> bytes)
{
    m_image = std::make_unique<kit::GifFile>();
    if (bytes.empty() || !kit::read_gif(bytes, *m_image)) {
        m_memory = {};
        return false;
    }
    // Set before the decoder is made, which reads from m_bytes and *m_image; neither may change
    // while it exists.
    m_bytes = bytes;
    m_decoder = std::make_unique<kit::GifDecoder>(m_bytes, *m_image);
    return true;
}

void CImageEx::Release()
{
    // The decoder goes first because it refers to the image structure and the bytes.
    m_decoder.reset();
    m_image.reset();
    m_memory = {};
    m_bytes = {};
    m_activeFrame = 0;
}

unsigned CImageEx::GetFrameCount() const
{
    return m_image ? static_cast<unsigned>(m_image->frames.size()) : 0;
}

int CImageEx::GetWidth() const
{
    return m_image ? m_image->width : 0;
}

int CImageEx::GetHeight() const
{
    return m_image ? m_image->height : 0;
}

const std::vector<std::uint32_t>& CImageEx::GetFrameDelays() const
{
    return m_image ? m_image->delays : kNoDelays;
}

std::uint16_t CImageEx::GetLoopCount() const
{
    return m_image ? m_image->loop_count : 0;
}

unsigned CImageEx::GetDecodedFrameCount() const
{
    return m_decoder ? static_cast<unsigned>(m_decoder->decoded_frames()) : 0;
}

void CImageEx::SelectActiveFrame(unsigned index)
{
    if (index < GetFrameCount())
        m_activeFrame = index;
}

kit::Rect CImageEx::DrawnArea(const kit::Rect& rc, bool center) const
{
    if (!m_image || m_image->frames.empty())
        return kit::Rect{};
    kit::Point at = ImageCorner(rc, center);
    return kit::intersect(kit::Rect{at.x, at.y, at.x + m_image->width, at.y + m_image->height}, rc);
}

kit::Rect CImageEx::ChangedArea(unsigned from, unsigned to, const kit::Rect& rc, bool center) const
{
    if (!m_decoder)
        return kit::Rect{};
    // The decoder answers in image coordinates; adding the corner moves the change to where the
    // image is drawn.
    kit::Rect change = m_decoder->change_between(from, to);
    kit::Point at = ImageCorner(rc, center);
    return kit::intersect(kit::Rect{change.left + at.x, change.top + at.y, change.right + at.x, change.bottom + at.y},
                          DrawnArea(rc, center));
}

bool CImageEx::WriteNextFrame(unsigned from, const kit::LayerCanvas& canvas, const kit::Rect& rc, bool center,
                              const kit::Rect& within) const
{
    if (!m_decoder || from >= GetFrameCount())
        return false;
    return m_decoder->write_next(from, canvas, ImageCorner(rc, center), kit::intersect(within, DrawnArea(rc, center)));
}

bool CImageEx::NextFrameChangesWithin(unsigned from, const kit::Rect& area, const kit::Rect& rc, bool center) const
{
    if (!m_decoder || from >= GetFrameCount())
        return true;
    kit::Rect drawn = kit::intersect(area, DrawnArea(rc, center));
    if (drawn.empty())
        return false;
    kit::Point at = ImageCorner(rc, center);
    return m_decoder->next_changes_within(
        from, kit::Rect{drawn.left - at.x, drawn.top - at.y, drawn.right - at.x, drawn.bottom - at.y});
}

bool CImageEx::FrameColours(unsigned frame, const kit::Rect& area, const kit::Rect& rc, bool center,
                            std::span<std::uint32_t> out) const
{
    if (!m_decoder || frame >= GetFrameCount() || area.empty() || kit::intersect(area, DrawnArea(rc, center)) != area)
        return false;
    kit::Point at = ImageCorner(rc, center);
    return m_decoder->opaque_colours(
        frame, kit::Rect{area.left - at.x, area.top - at.y, area.right - at.x, area.bottom - at.y}, out);
}

// Where the image's top-left corner goes when drawn into `rc`.
kit::Point CImageEx::ImageCorner(const kit::Rect& rc, bool center) const
{
    kit::Point at{rc.left, rc.top};
    if (center && m_image) {
        // Negative when the image is larger than `rc`: a width of 100 in 60 gives -20, so 20
        // pixels overhang on each side and DrawnArea cuts them off.
        at.x += (rc.width() - m_image->width) / 2;
        at.y += (rc.height() - m_image->height) / 2;
    }
    return at;
}

bool CImageEx::CoversOpaquely(const kit::Rect& rc, bool center, const kit::Rect& area) const
{
    return CoversOpaquely(m_activeFrame, rc, center, area);
}

bool CImageEx::CoversOpaquely(unsigned frame, const kit::Rect& rc, bool center, const kit::Rect& area) const
{
    if (!m_decoder || frame >= GetFrameCount() || area.empty())
        return false;
    // `area` must lie wholly inside the drawn part; one pixel outside is enough for false. This is
    // tested before opacity, which may have to decode the frame.
    if (kit::intersect(DrawnArea(rc, center), area) != area)
        return false;
    return m_decoder->is_opaque(frame);
}

void CImageEx::Draw(cairo_t* cr, const kit::Rect& rc, bool center, const kit::Rect& clip) const
{
    DrawFrame(m_activeFrame, cr, rc, center, clip);
}

void CImageEx::DrawFrame(unsigned frame, cairo_t* cr, const kit::Rect& rc, bool center, const kit::Rect& clip) const
{
    if (!cr || !m_decoder || frame >= GetFrameCount() || clip.empty())
        return;
    kit::Rect area = kit::intersect(DrawnArea(rc, center), clip);
    if (area.empty())
        return;
    kit::Point at = ImageCorner(rc, center);
    cairo_surface_t* picture = m_decoder->picture(frame, area.top - at.y, area.bottom - at.y);
    if (!picture)
        return;
    cairo_save(cr);
    cairo_rectangle(cr, area.left, area.top, area.width(), area.height());
    cairo_clip(cr);
    cairo_set_source_surface(cr, picture, at.x, at.y);
    cairo_paint(cr);
    cairo_restore(cr);
}

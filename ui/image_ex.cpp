#include "ui/image_ex.h"

#include <span>

namespace {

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

bool CImageEx::Load(std::span<const std::uint8_t> bytes)
{
    m_image = std::make_unique<kit::GifFile>();
    if (bytes.empty() || !kit::read_gif(bytes, *m_image)) {
        m_memory = {};
        return false;
    }
    m_bytes = bytes;
    m_decoder = std::make_unique<kit::GifDecoder>(m_bytes, *m_image);
    return true;
}

void CImageEx::Release()
{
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

bool CImageEx::CoversOpaquely(const kit::Rect& rc, bool center, const kit::Rect& area) const
{
    if (!m_decoder || m_activeFrame >= GetFrameCount() || area.empty())
        return false;
    int w = m_image->width, h = m_image->height;
    int left = rc.left, top = rc.top;
    if (center) {
        left += (rc.width() - w) / 2;
        top += (rc.height() - h) / 2;
    }
    kit::Rect drawn = kit::intersect(kit::Rect{left, top, left + w, top + h}, rc);
    if (kit::intersect(drawn, area) != area)
        return false;
    cairo_surface_t* picture = m_decoder->picture(m_activeFrame);
    return picture && cairo_image_surface_get_format(picture) == CAIRO_FORMAT_RGB24;
}

void CImageEx::Draw(cairo_t* cr, const kit::Rect& rc, bool center, const kit::Rect& clip) const
{
    if (!cr || !m_decoder || m_activeFrame >= GetFrameCount() || clip.empty())
        return;
    int w = m_image->width, h = m_image->height;
    int left = rc.left, top = rc.top;
    if (center) {
        left += (rc.width() - w) / 2;
        top += (rc.height() - h) / 2;
    }
    kit::Rect area = kit::intersect(kit::intersect(kit::Rect{left, top, left + w, top + h}, clip), rc);
    if (area.empty())
        return;
    cairo_surface_t* picture = m_decoder->picture(m_activeFrame);
    if (!picture)
        return;
    cairo_save(cr);
    cairo_rectangle(cr, area.left, area.top, area.width(), area.height());
    cairo_clip(cr);
    cairo_set_source_surface(cr, picture, left, top);
    cairo_paint(cr);
    cairo_restore(cr);
}

#include "ui/image_ex.h"

#include <span>

namespace {

const std::vector<std::uint32_t> kNoDelays;

} // namespace

CImageEx::~CImageEx() = default;

bool CImageEx::LoadFromMemory(std::size_t size, const std::uint8_t* bytes)
{
    Release();
    m_image = std::make_unique<ui::GifFrames>();
    if (!bytes || size == 0)
        return false;
    return ui::decode_gif(std::span<const std::uint8_t>(bytes, size), *m_image);
}

void CImageEx::Release()
{
    m_image.reset();
    m_activeFrame = 0;
    m_expanded.reset();
    m_expandedFrame.reset();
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

void CImageEx::SelectActiveFrame(unsigned index)
{
    if (index < GetFrameCount())
        m_activeFrame = index;
}

void CImageEx::Draw(cairo_t* cr, const kit::Rect& rc, bool center, const kit::Rect& clip) const
{
    if (!cr || !m_image || m_activeFrame >= m_image->frames.size() || clip.empty())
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
    cairo_save(cr);
    cairo_rectangle(cr, area.left, area.top, area.width(), area.height());
    cairo_clip(cr);
    cairo_surface_t* picture = ActivePicture();
    if (!picture)
        return;
    cairo_set_source_surface(cr, picture, left, top);
    cairo_paint(cr);
    cairo_restore(cr);
}

cairo_surface_t* CImageEx::ActivePicture() const
{
    const ui::GifFrame& frame = m_image->frames[m_activeFrame];
    if (frame.surface)
        return frame.surface.get();
    if (m_expandedFrame == m_activeFrame)
        return m_expanded.get();
    if (!m_expanded)
        m_expanded.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, m_image->width, m_image->height));
    m_expandedFrame.reset();
    if (!ui::render_frame(*m_image, m_activeFrame, m_expanded.get()))
        return nullptr;
    m_expandedFrame = m_activeFrame;
    return m_expanded.get();
}

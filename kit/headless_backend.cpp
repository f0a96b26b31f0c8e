#include "kit/headless_backend.h"

namespace kit {

// Lives while a headless window of the thread does.
std::shared_ptr<HeadlessBackend::Desktop> HeadlessBackend::thread_desktop()
{
    thread_local std::weak_ptr<Desktop> shared;
    std::shared_ptr<Desktop> desktop = shared.lock();
    if (!desktop) {
        desktop = std::make_shared<Desktop>();
        shared = desktop;
    }
    return desktop;
}

bool HeadlessBackend::create(const BackendWindowSpec& spec, std::wstring&)
{
    frame_ = spec.frame;
    title_ = spec.title;
    visible_ = spec.visible;
    return true;
}

void HeadlessBackend::move_to(Point top_left)
{
    frame_ = Rect{top_left.x, top_left.y, top_left.x + frame_.width(), top_left.y + frame_.height()};
}

void HeadlessBackend::present(cairo_surface_t*, const Rect& dirty)
{
    // The picture stays in the paint manager's frame; nothing to copy.
    ++presented_;
    last_dirty_ = dirty;
}

} // namespace kit

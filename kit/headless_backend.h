#pragma once

#include "kit/window_backend.h"

#include <memory>
#include <string>

// A backend without a window: it keeps the position, visibility and the
// last presented picture, so the same loop runs in tests and on machines
// without a display. Input comes only as messages sent to the window.
namespace kit {

class HeadlessBackend final : public WindowBackend {
public:
    // The screen a headless window pretends to be on.
    static constexpr Rect kScreen{0, 0, 1920, 1080};

    bool create(const BackendWindowSpec& spec, std::wstring& error) override;
    void show(bool visible) override { visible_ = visible; }
    bool is_visible() const override { return visible_; }
    void minimize() override { minimized_ = true; }
    void restore() override { minimized_ = false; }
    bool is_minimized() const override { return minimized_; }
    void move_to(Point top_left) override;
    Rect frame() const override { return frame_; }
    Rect screen() const override { return kScreen; }
    void set_title(const std::wstring& title) override { title_ = title; }
    void set_icon(cairo_surface_t* icon) override { has_icon_ = icon != nullptr; }
    void present(cairo_surface_t* frame, const Rect& dirty) override;
    // The pointer stays where a test put it.
    Point pointer_on_screen() const override { return pointer_; }
    // Shared by the headless windows of the thread, as a desktop's is.
    std::wstring clipboard_text() const override { return desktop_->clipboard; }
    void set_clipboard_text(const std::wstring& text) override { desktop_->clipboard = text; }
    void set_pointer_on_screen(Point p) { pointer_ = p; }

    const std::wstring& title() const { return title_; }
    bool has_icon() const { return has_icon_; }
    int presented_frames() const { return presented_; }
    // The part of the picture that the last present changed.
    const Rect& last_dirty() const { return last_dirty_; }

private:
    // What the headless windows of one thread share.
    struct Desktop {
        std::wstring clipboard;
    };
    static std::shared_ptr<Desktop> thread_desktop();

    std::shared_ptr<Desktop> desktop_ = thread_desktop();
    Rect frame_;
    std::wstring title_;
    bool visible_ = false;
    bool minimized_ = false;
    bool has_icon_ = false;
    int presented_ = 0;
    Rect last_dirty_;
    Point pointer_;
};

} // namespace kit

#pragma once

#include "kit/window_backend.h"

#include <memory>

struct SDL_Window;

// The real window: a borderless SDL2 window (shaped to the layout's rounded
// corners where the display supports shapes) whose input becomes window
// messages. All SDL windows of a thread share one display connection,
// watched by the thread's message queue, so the loop sleeps until input.
namespace kit {

class SdlDisplay;

class SdlBackend final : public WindowBackend {
public:
    SdlBackend();
    ~SdlBackend() override;

    bool create(const BackendWindowSpec& spec, std::wstring& error) override;
    void show(bool visible) override;
    bool is_visible() const override;
    void minimize() override;
    void restore() override;
    bool is_minimized() const override;
    void move_to(Point top_left) override;
    Rect frame() const override;
    Rect screen() const override;
    void set_title(const std::wstring& title) override;
    void set_icon(cairo_surface_t* icon) override;
    void present(cairo_surface_t* frame, const Rect& dirty) override;
    Point pointer_on_screen() const override;
    void pump() override;

    // The X11 window id (for tests that look at the screen), or 0.
    unsigned long native_id() const;

private:
    void apply_shape(Size size, Size radii);

    std::shared_ptr<SdlDisplay> display_;
    SDL_Window* window_ = nullptr;
    platform::WindowHandle handle_;
    Point position_;
    bool shaped_ = false;
};

} // namespace kit

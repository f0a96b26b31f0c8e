#pragma once

#include "kit/cairo_handles.h"
#include "kit/window_backend.h"

#include <memory>
#include <string>

struct SDL_Window;
struct SDL_Surface;

// The real window: a borderless SDL2 window whose input becomes window
// messages. Under a compositing manager a window that asks for a shadow is
// an ARGB window larger than its frame by the shadow's room, blended with
// the desktop (rounded corners by transparency); otherwise it is shaped to
// the layout's rounded corners where the display supports shapes. All SDL windows of a thread share one display connection,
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
    bool casts_shadow() const override { return margin_ > 0; }
    Rect screen() const override;
    void set_title(const std::wstring& title) override;
    void set_icon(cairo_surface_t* icon) override;
    void present(cairo_surface_t* frame, const Rect& dirty) override;
    Point pointer_on_screen() const override;
    void pump() override;
    cairo_surface_t* paint_target(Size size, bool& fresh) override;
    std::wstring clipboard_text() const override;
    void set_clipboard_text(const std::wstring& text) override;

    // The X11 window id (for tests that look at the screen), or 0.
    unsigned long native_id() const;

private:
    bool create_blended(const std::string& title, unsigned flags, unsigned long visual_id);
    void apply_shape(Size size, Size radii);
    // Copies `area` of a window-sized picture to the screen.
    bool copy_to_screen(cairo_surface_t* picture, const Rect& area);

    std::shared_ptr<SdlDisplay> display_;
    SDL_Window* window_ = nullptr;
    platform::WindowHandle handle_;
    Point position_;  // of the frame, which a shadow surrounds
    Size size_;
    bool shaped_ = false;
    int margin_ = 0;  // room for the shadow on each side, when blended
    SurfacePtr shadow_;
    SurfacePtr canvas_;  // shadow and frame composed, as the window shows them
    bool canvas_shown_ = false;
    // The window surface's pixels as a Cairo image, and what it wraps.
    SurfacePtr target_;
    SDL_Surface* target_of_ = nullptr;
    void* target_pixels_ = nullptr;
};

} // namespace kit

#pragma once

#include "kit/cairo_handles.h"
#include "kit/geometry.h"
#include "platform/queue/messages.h"

#include <memory>
#include <string>

// What shows a kit window: a real window (SDL2) or nothing at all
// (headless). A backend presents the frames the paint manager draws and
// turns the user's input into window messages sent to the kit window.
//
// Every call comes from the UI thread that owns the window.
namespace kit {

struct BackendWindowSpec {
    platform::WindowHandle window;  // the kit window that gets the input messages
    std::wstring title;
    Rect frame;                     // position and size on the screen
    Size round_corner;              // 0: square corners
    bool shadow = false;            // a shadow around it, where the display can blend one
    bool visible = true;
};

class WindowBackend {
public:
    virtual ~WindowBackend() = default;

    // Creates the native window; false with a Chinese error text when it cannot.
    virtual bool create(const BackendWindowSpec& spec, std::wstring& error) = 0;
    virtual void show(bool visible) = 0;
    virtual bool is_visible() const = 0;
    virtual void minimize() = 0;
    virtual void restore() = 0;
    virtual bool is_minimized() const = 0;
    virtual void move_to(Point top_left) = 0;
    // The window's own area on the screen (a shadow lies outside it).
    virtual Rect frame() const = 0;
    // Whether the window has the shadow it asked for.
    virtual bool casts_shadow() const { return false; }
    // The usable area of the screen, for centring.
    virtual Rect screen() const = 0;
    virtual void set_title(const std::wstring& title) = 0;
    // An ARGB32 image for the window's icon.
    virtual void set_icon(cairo_surface_t* icon) = 0;
    // Shows `frame` (the window's whole picture), of which `dirty` changed.
    virtual void present(cairo_surface_t* frame, const Rect& dirty) = 0;
    // An ARGB32 image of `size` whose pixels are the window's own, for the
    // paint manager to paint into, so that presenting it copies nothing; null
    // when the backend has none (the manager then keeps a picture of its
    // own). It belongs to the backend and stays valid until the next call,
    // the window's destruction or the backend's. `fresh` is set when its
    // pixels are not those painted into it before (a new image).
    virtual cairo_surface_t* paint_target(Size size, bool& fresh)
    {
        (void)size;
        fresh = false;
        return nullptr;
    }
    // The pointer position in screen coordinates as the input event being
    // handled carries it (for dragging the window).
    virtual Point pointer_on_screen() const = 0;
    // The desktop's clipboard as text; empty when it holds no text.
    virtual std::wstring clipboard_text() const = 0;
    virtual void set_clipboard_text(const std::wstring& text) = 0;
    // Handles input the backend has queued (asked for with
    // WM_KIT_BACKEND_PUMP when it read input ahead while drawing).
    virtual void pump() {}
};

enum class BackendKind { headless, sdl };

// Names the environment variable through which the user may choose the
// backend ("headless" or "sdl"); a program sets it once at start-up, before
// its first window. Without one only the display decides.
void set_backend_choice_variable(std::string name);

// The backend windows get unless they ask for one: the variable named with
// set_backend_choice_variable decides when it is set; otherwise a display
// ($DISPLAY) means SDL.
BackendKind default_backend_kind();

std::unique_ptr<WindowBackend> make_backend(BackendKind kind);

} // namespace kit

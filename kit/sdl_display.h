#pragma once

#include "kit/geometry.h"
#include "platform/queue/message_queue.h"
#include "platform/queue/messages.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

union SDL_Event;

// The SDL video connection of one UI thread: started with the first SDL
// window, ended with the last. Its display descriptor is watched by the
// thread's message queue; ready events are turned into window messages and
// sent to the kit window that owns the SDL window.
namespace kit {

class SdlDisplay {
public:
    // The thread's connection, started when needed; null (with `error`)
    // when SDL video cannot start or the thread has no message queue.
    static std::shared_ptr<SdlDisplay> acquire(std::wstring& error);
    ~SdlDisplay();

    // Binds an SDL window id to the kit window that gets its input;
    // `origin` is where the kit window's (0,0) lies in the SDL window.
    void attach(std::uint32_t sdl_window_id, platform::WindowHandle window, Point origin = {});
    void detach(std::uint32_t sdl_window_id);
    // Starts watching the display connection (once a window exists).
    void watch();
    // Where the pointer was on the screen at the input event last read: the
    // position the display server put in the event itself, not where the
    // pointer is by now (nothing before the first pointer event).
    std::optional<Point> pointer_at_last_event() const { return pointer_; }
    // Handles every event SDL has queued (also ones the display library
    // read ahead while drawing, which leave the descriptor quiet).
    void pump();

private:
    SdlDisplay() = default;
    void dispatch(const SDL_Event& event);
    struct Target {
        platform::WindowHandle window;
        Point origin;
    };
    Target target_of(std::uint32_t sdl_window_id) const;

    std::map<std::uint32_t, Target> windows_;
    std::optional<Point> pointer_;
    platform::FdWatch watch_;
};

} // namespace kit

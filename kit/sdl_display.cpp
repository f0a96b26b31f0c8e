#include "kit/sdl_display.h"

#include "kit/ui_types.h"
#include "kit/window_messages.h"
#include "platform/queue/window_registry.h"
#include "platform/narrow_text.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>


namespace kit {
namespace {

// One connection per thread; the weak pointer lets the last window end it.
std::weak_ptr<SdlDisplay>& thread_display()
{
    thread_local std::weak_ptr<SdlDisplay> display;
    return display;
}

WParam virtual_key(SDL_Keycode key)
{
    switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return VK_RETURN;
    case SDLK_ESCAPE:
        return VK_ESCAPE;
    case SDLK_BACKSPACE:
        return VK_BACK;
    case SDLK_TAB:
        return VK_TAB;
    case SDLK_SPACE:
        return VK_SPACE;
    case SDLK_LEFT:
        return VK_LEFT;
    case SDLK_RIGHT:
        return VK_RIGHT;
    case SDLK_HOME:
        return VK_HOME;
    case SDLK_END:
        return VK_END;
    case SDLK_DELETE:
        return VK_DELETE;
    case SDLK_F2:
        return VK_F2;
    default:
        if (key >= SDLK_a && key <= SDLK_z)
            return static_cast<WParam>('A' + (key - SDLK_a));
        return 0;
    }
}

std::uint16_t key_state(std::uint16_t modifiers)
{
    std::uint16_t state = 0;
    if (modifiers & KMOD_SHIFT)
        state |= MK_SHIFT;
    if (modifiers & KMOD_CTRL)
        state |= MK_CONTROL;
    return state;
}

} // namespace

std::shared_ptr<SdlDisplay> SdlDisplay::acquire(std::wstring& error)
{
    if (std::shared_ptr<SdlDisplay> existing = thread_display().lock())
        return existing;
    if (!platform::MessageQueue::current()) {
        error = L"此线程没有消息队列";
        return nullptr;
    }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // The picture is drawn by Cairo in memory; a GL-backed window surface
    // would recreate the window (losing its place) for no gain.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // A click that also focuses the window is a click, as on Windows; SDL
    // would otherwise drop a press that follows the focus within 10 ms.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = L"无法打开显示: " + platform::utf8_to_wide(platform::Utf8String(SDL_GetError()));
        return nullptr;
    }
    // The display's own events come too: they carry the pointer's place on
    // the screen at each event, which SDL's events leave out.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    std::shared_ptr<SdlDisplay> display(new SdlDisplay());
    thread_display() = display;
    return display;
}

SdlDisplay::~SdlDisplay()
{
    watch_.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void SdlDisplay::attach(std::uint32_t sdl_window_id, platform::WindowHandle window, Point origin)
{
    windows_[sdl_window_id] = Target{window, origin};
}

void SdlDisplay::detach(std::uint32_t sdl_window_id)
{
    windows_.erase(sdl_window_id);
}

void SdlDisplay::watch()
{
    if (watch_ || windows_.empty())
        return;
    SDL_Window* any = SDL_GetWindowFromID(windows_.begin()->first);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!any || !SDL_GetWindowWMInfo(any, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    int fd = ConnectionNumber(info.info.x11.display);
    watch_ = platform::MessageQueue::current()->watch_fd(fd, POLLIN, [this](short) { pump(); });
}

SdlDisplay::Target SdlDisplay::target_of(std::uint32_t sdl_window_id) const
{
    auto it = windows_.find(sdl_window_id);
    return it == windows_.end() ? Target{} : it->second;
}

void SdlDisplay::pump()
{
    // A handler may open a modal window whose loop pumps again; that inner
    // pump simply goes on with the next event.
    SDL_Event event;
    while (SDL_PollEvent(&event))
        dispatch(event);
}

void SdlDisplay::dispatch(const SDL_Event& event)
{
    auto send = [](platform::WindowHandle w, platform::MessageId m, WParam wp, LParam lp) {
        if (w)
            platform::send_message(w, m, wp, lp);
    };
    auto window_of = [this](std::uint32_t id) { return target_of(id).window; };
    // A position in the SDL window, in the kit window's coordinates.
    auto at = [this](std::uint32_t id, int x, int y) {
        Point origin = target_of(id).origin;
        return make_point_lparam(x - origin.x, y - origin.y);
    };
    switch (event.type) {
    case SDL_SYSWMEVENT:
        if (event.syswm.msg && event.syswm.msg->subsystem == SDL_SYSWM_X11) {
            const XEvent& x = event.syswm.msg->msg.x11.event;
            // Read just before SDL's own event for the same input.
            if (x.type == MotionNotify)
                pointer_ = Point{x.xmotion.x_root, x.xmotion.y_root};
            else if (x.type == ButtonPress || x.type == ButtonRelease)
                pointer_ = Point{x.xbutton.x_root, x.xbutton.y_root};
            else if (x.type == EnterNotify || x.type == LeaveNotify)
                pointer_ = Point{x.xcrossing.x_root, x.xcrossing.y_root};
        }
        break;
    case SDL_MOUSEMOTION:
        send(window_of(event.motion.windowID), WM_MOUSEMOVE, 0, at(event.motion.windowID, event.motion.x, event.motion.y));
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (event.button.button == SDL_BUTTON_LEFT)
            send(window_of(event.button.windowID), event.button.clicks >= 2 ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN,
                 key_state(SDL_GetModState()), at(event.button.windowID, event.button.x, event.button.y));
        break;
    case SDL_MOUSEBUTTONUP:
        if (event.button.button == SDL_BUTTON_LEFT)
            send(window_of(event.button.windowID), WM_LBUTTONUP, 0, at(event.button.windowID, event.button.x, event.button.y));
        break;
    case SDL_KEYDOWN:
        if (WParam vk = virtual_key(event.key.keysym.sym))
            send(window_of(event.key.windowID), WM_KEYDOWN, vk, key_state(event.key.keysym.mod));
        break;
    case SDL_TEXTINPUT: {
        std::wstring text = platform::utf8_to_wide(platform::Utf8String(event.text.text));
        for (wchar_t c : text)
            send(window_of(event.text.windowID), WM_CHAR, static_cast<WParam>(c), 0);
        break;
    }
    case SDL_WINDOWEVENT: {
        platform::WindowHandle w = window_of(event.window.windowID);
        switch (event.window.event) {
        case SDL_WINDOWEVENT_LEAVE:
            send(w, WM_MOUSELEAVE, 0, 0);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            send(w, WM_PAINT, 0, 0);
            break;
        case SDL_WINDOWEVENT_CLOSE:
            send(w, WM_SYSCOMMAND, SC_CLOSE, 0);
            break;
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
}

} // namespace kit

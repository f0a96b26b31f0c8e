/*
 * Puts a window's painted frame on the screen through SDL and carries out window operations such
 * as moving, titles and the clipboard. create tries up to three kinds of window in turn: one with
 * a blended shadow, a shaped one with round corners, and a plain one. With a shadow, the SDL
 * window is larger than the frame by margin_ on every side, and present combines shadow and frame
 * in canvas_ before copying. Without one, margin_ is 0 and paint_target may let the frame be
 * painted straight into the window's pixels. position_ and size_ describe the frame without the
 * shadow, so calls to SDL have to add or subtract the margin.
 */
#include "kit/sdl_backend.h"

#include "kit/painter.h"
#include "kit/sdl_display.h"
#include "kit/window_messages.h"
#include "kit/window_shadow.h"
#include "kit/x11_compositing.h"
#include "kit/x11_title.h"
#include "platform/queue/window_registry.h"
#include "platform/narrow_text.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_shape.h>
#include <SDL2/SDL_syswm.h>

#include <cstring>
#include <memory>

namespace kit {
namespace {

struct SdlSurfaceRelease {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SdlSurfacePtr = std::unique_ptr<SDL_Surface, SdlSurfaceRelease>;

// An SDL view of a Cairo image's pixels (both are 32-bit ARGB in native order).
SdlSurfacePtr wrap_cairo(cairo_surface_t* image)
{
    // Flushing brings Cairo's finished drawing into the pixel memory. The SDL surface does not own
    // those pixels, so it must be released before the image is.
    cairo_surface_flush(image);
    return SdlSurfacePtr(SDL_CreateRGBSurfaceWithFormatFrom(
        cairo_image_surface_get_data(image), cairo_image_surface_get_width(image),
        cairo_image_surface_get_height(image), 32, cairo_image_surface_get_stride(image), SDL_PIXELFORMAT_ARGB8888));
}

// Copies `area` of `picture` into `target` row by row where the window's
// pixels are 32-bit ARGB or XRGB in the same order as Cairo's, which is
// what SDL's blit would do pixel by pixel. False when the formats differ.
bool copy_rows(cairo_surface_t* picture, SDL_Surface* target, const Rect& area)
{
    Uint32 format = target->format->format;
    if (format != SDL_PIXELFORMAT_ARGB8888 && format != SDL_PIXELFORMAT_RGB888)
        return false;
    // Clipped to both pictures, so the row copies below cannot run past either buffer, whatever
    // area is passed.
    Rect inside = intersect(intersect(area, Rect{0, 0, target->w, target->h}),
                            Rect{0, 0, cairo_image_surface_get_width(picture), cairo_image_surface_get_height(picture)});
    // Painted in place: nothing to copy.
    if (inside.empty() || cairo_image_surface_get_data(picture) == target->pixels)
        return true;
    // A failed lock is reported like a format mismatch, and the caller falls back to SDL's blit.
    if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0)
        return false;
    const unsigned char* from = cairo_image_surface_get_data(picture);
    auto from_stride = static_cast<std::size_t>(cairo_image_surface_get_stride(picture));
    auto* to = static_cast<unsigned char*>(target->pixels);
    auto to_stride = static_cast<std::size_t>(target->pitch);
    // Four bytes a pixel: an area from x = 10 that is 20 wide starts 40 bytes into the row and
    // copies 80. The strides are kept apart because the two pictures may pad their rows
    // differently.
    auto offset = static_cast<std::size_t>(inside.left) * 4;
    auto bytes = static_cast<std::size_t>(inside.width()) * 4;
    for (int y = inside.top; y < inside.bottom; ++y)
        std::memcpy(to + static_cast<std::size_t>(y) * to_stride + offset,
                    from + static_cast<std::size_t>(y) * from_stride + offset, bytes);
    if (SDL_MUSTLOCK(target))
        SDL_UnlockSurface(target);
    return true;
}

} // namespace

SdlBackend::SdlBackend() = default;

// The display is told to forget the window while its SDL id can still be asked for; after
// SDL_DestroyWindow the pointer is no longer valid.
SdlBackend::~SdlBackend()
{
    // The image over the window's pixels goes before the window does.
    target_.reset();
    if (window_) {
        if (display_)
            display_->detach(SDL_GetWindowID(window_));
        SDL_DestroyWindow(window_);
    }
}

// Returns false with `error` filled when SDL gives no window of any kind. A failed attempt at a
// shadow or a shape is not an error: window_ stays null and the next kind is tried.
bool SdlBackend::create(const BackendWindowSpec& spec, std::wstring& error)
{
    display_ = SdlDisplay::acquire(error);
    if (!display_)
        return false;
    handle_ = spec.window;
    position_ = Point{spec.frame.left, spec.frame.top};
    size_ = Size{spec.frame.width(), spec.frame.height()};
    std::string title(platform::bytes_of(platform::wide_to_utf8(spec.title)));
    Uint32 flags = SDL_WINDOW_BORDERLESS | (spec.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
    int w = size_.cx, h = size_.cy;
    if (spec.shadow) {
        // An id of 0 means there is no visual to blend with, and the shadow is left out.
        if (unsigned long visual = blending_visual_id()) {
            if (create_blended(title, flags, visual))
                shadow_ = render_window_shadow(size_, spec.round_corner);
        }
    }
    // Reached without a window when no shadow was asked for or the blended window failed. Both
    // radii must be positive for a shape.
    if (!window_ && spec.round_corner.cx > 0 && spec.round_corner.cy > 0) {
        window_ = SDL_CreateShapedWindow(title.c_str(), static_cast<unsigned>(position_.x),
                                         static_cast<unsigned>(position_.y), static_cast<unsigned>(w),
                                         static_cast<unsigned>(h), flags);
        shaped_ = window_ != nullptr;
    }
    if (!window_)
        window_ = SDL_CreateWindow(title.c_str(), position_.x, position_.y, w, h, flags);
    if (!window_) {
        // Reads SDL's message at once, since a later SDL call may replace it.
        error = L"无法创建窗口: " + platform::utf8_to_wide(platform::Utf8String(SDL_GetError()));
        return false;
    }
    set_title(spec.title);
    // margin_ is final by now: the shadow margin for a blended window, 0 for the others.
    display_->attach(SDL_GetWindowID(window_), handle_, Point{margin_, margin_});
    display_->watch();
    if (shaped_)
        apply_shape(Size{w, h}, spec.round_corner);
    // Places all kinds of window alike, with the frame rather than the shadow at the requested
    // point: with a margin of 20, a frame at 100, 100 puts the window at 80, 80.
    SDL_SetWindowPosition(window_, position_.x - margin_, position_.y - margin_);
    return true;
}

// Tries for a window whose alpha reaches the compositing manager. margin_ is set as the last step,
// so after a failure the rest of the class sees a window without a shadow.
bool SdlBackend::create_blended(const std::string& title, unsigned flags, unsigned long visual_id)
{
    int margin = kShadowMargin;
    std::string visual = std::to_string(visual_id);
    // SDL reads the hint while it creates the window. It is reset right after, so that windows
    // created later do not get this visual too.
    SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, visual.c_str());
    window_ = SDL_CreateWindow(title.c_str(), position_.x - margin, position_.y - margin, size_.cx + 2 * margin,
                               size_.cy + 2 * margin, flags);
    SDL_ResetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID);
    if (!window_)
        return false;
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    SDL_SysWMinfo info;
    // SDL needs the version filled in before the call to know which layout of the structure the
    // caller was built with.
    SDL_VERSION(&info.version);
    // The visual alone is not enough: the window surface must have an alpha channel too. The tests
    // run in order, so info is read further down only after SDL has filled it.
    bool blends = surface && surface->format->format == SDL_PIXELFORMAT_ARGB8888 &&
                  SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11;
    // Clicks on the shadow go to what lies below it.
    if (blends)
        blends = set_input_area(info.info.x11.display, info.info.x11.window,
                                Rect{margin, margin, margin + size_.cx, margin + size_.cy});
    // Holds the frame and its border: with a margin of 20, a 400 by 300 frame needs 440 by 340.
    canvas_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size_.cx + 2 * margin, size_.cy + 2 * margin));
    if (!blends || cairo_surface_status(canvas_.get()) != CAIRO_STATUS_SUCCESS) {
        // Drawn the plain way after all.
        SDL_DestroyWindow(window_);
        // Null tells create to go on with the next kind of window.
        window_ = nullptr;
        canvas_.reset();
        return false;
    }
    margin_ = margin;
    return true;
}

// Draws the rounded rectangle as a mask of the window's size and gives it to SDL. If no mask can
// be made, the window stays as it is.
void SdlBackend::apply_shape(Size size, Size radii)
{
    SdlSurfacePtr mask(SDL_CreateRGBSurfaceWithFormat(0, size.cx, size.cy, 32, SDL_PIXELFORMAT_ARGB8888));
    if (!mask)
        return;
    SDL_FillRect(mask.get(), nullptr, 0);
    // Cairo draws straight into the mask's memory. The canvas is declared after the mask and so is
    // destroyed before the pixels under it are freed.
    SurfacePtr canvas(cairo_image_surface_create_for_data(static_cast<unsigned char*>(mask->pixels), CAIRO_FORMAT_ARGB32,
                                                          size.cx, size.cy, mask->pitch));
    {
        CairoPtr cr(cairo_create(canvas.get()));
        Painter(cr.get()).fill_round_rect(Rect{0, 0, size.cx, size.cy}, radii.cx, radii.cy, 0xffffffff);
    }
    cairo_surface_flush(canvas.get());
    SDL_WindowShapeMode mode;
    mode.mode = ShapeModeBinarizeAlpha;
    // The shape has no partial transparency: smoothed edge pixels with alpha 128 or more belong to
    // the window, fainter ones do not.
    mode.parameters.binarizationCutoff = 128;
    SDL_SetWindowShape(window_, mask.get(), &mode);
}

void SdlBackend::show(bool visible)
{
    if (!window_)
        return;
    if (visible)
        SDL_ShowWindow(window_);
    else
        SDL_HideWindow(window_);
}

bool SdlBackend::is_visible() const
{
    return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN);
}

void SdlBackend::minimize()
{
    if (window_)
        SDL_MinimizeWindow(window_);
}

void SdlBackend::restore()
{
    if (window_)
        SDL_RestoreWindow(window_);
}

bool SdlBackend::is_minimized() const
{
    return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED);
}

void SdlBackend::move_to(Point top_left)
{
    // Remembered even without a window, since frame() answers from this field and does not ask
    // SDL.
    position_ = top_left;
    if (window_)
        SDL_SetWindowPosition(window_, top_left.x - margin_, top_left.y - margin_);
}

Rect SdlBackend::frame() const
{
    // Before the window exists the frame is an empty rectangle at the remembered position.
    if (!window_)
        return Rect{position_.x, position_.y, position_.x, position_.y};
    return Rect{position_.x, position_.y, position_.x + size_.cx, position_.y + size_.cy};
}

Rect SdlBackend::screen() const
{
    // This size is the answer while SDL's video part is not running. Otherwise the first display's
    // usable area replaces it, turned from position and size into edges: y = 40 with height 1000
    // gives a bottom of 1040.
    SDL_Rect r{0, 0, 1920, 1080};
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_GetDisplayUsableBounds(0, &r);
    return Rect{r.x, r.y, r.x + r.w, r.y + r.h};
}

void SdlBackend::set_title(const std::wstring& title)
{
    if (!window_)
        return;
    std::string utf8(platform::bytes_of(platform::wide_to_utf8(title)));
    // SDL writes _NET_WM_NAME well but the legacy WM_NAME as raw UTF-8
    // bytes typed as Latin-1; that one is written again properly.
    SDL_SetWindowTitle(window_, utf8.c_str());
    // The legacy title has to be written after SDL_SetWindowTitle, which would overwrite it. On
    // video systems other than X11 there is none to write.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11)
        set_legacy_x11_title(info.info.x11.display, info.info.x11.window, utf8);
}

void SdlBackend::set_icon(cairo_surface_t* icon)
{
    if (!window_ || !icon)
        return;
    // SDL makes its own copy of the icon, so the view can be freed here and the caller keeps its
    // image.
    if (SdlSurfacePtr surface = wrap_cairo(icon))
        SDL_SetWindowIcon(window_, surface.get());
}

void SdlBackend::present(cairo_surface_t* frame, const Rect& dirty)
{
    if (!window_ || !frame)
        return;
    // Without a margin, frame and window coordinates are the same, and `dirty` can be used as it
    // is.
    if (!margin_) {
        copy_to_screen(frame, dirty);
        return;
    }
    // The shadow goes out once with the first picture; then only what changed.
    Rect area = canvas_shown_ ? Rect{dirty.left + margin_, dirty.top + margin_, dirty.right + margin_,
                                     dirty.bottom + margin_}
                              : Rect{0, 0, size_.cx + 2 * margin_, size_.cy + 2 * margin_};
    {
        CairoPtr cr(cairo_create(canvas_.get()));
        cairo_rectangle(cr.get(), area.left, area.top, area.width(), area.height());
        cairo_clip(cr.get());
        // SOURCE replaces the old pixels, alpha included. With OVER, the translucent shadow would
        // pile up on itself and darken with every update.
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
        if (shadow_)
            cairo_set_source_surface(cr.get(), shadow_.get(), 0, 0);
        else
            cairo_set_source_rgba(cr.get(), 0, 0, 0, 0);
        cairo_paint(cr.get());
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
        // The frame is laid over the shadow, shifted by the margin; the clip keeps both steps
        // within the changed area.
        cairo_set_source_surface(cr.get(), frame, margin_, margin_);
        cairo_paint(cr.get());
    }
    // If the copy fails, the flag is false and the next present sends the whole canvas again.
    canvas_shown_ = copy_to_screen(canvas_.get(), area);
}

// Without a shadow the window shows the frame as it is: where SDL's window
// surface holds 32-bit pixels in Cairo's order, the frame is painted there.
cairo_surface_t* SdlBackend::paint_target(Size size, bool& fresh)
{
    // Set to true just when a new image is made over the window's pixels, so the caller can tell
    // it from the one returned last time. A null result means the frame has to be painted
    // elsewhere and copied.
    fresh = false;
    SDL_Surface* surface = window_ && !margin_ ? SDL_GetWindowSurface(window_) : nullptr;
    // Cairo keeps the pixel address between paints, so a surface that must be locked for access
    // will not do. The pitch must also hold a full Cairo row and be a multiple of 4, or Cairo
    // refuses the memory.
    bool fits = surface && !SDL_MUSTLOCK(surface) && surface->w == size.cx && surface->h == size.cy &&
                (surface->format->format == SDL_PIXELFORMAT_ARGB8888 ||
                 surface->format->format == SDL_PIXELFORMAT_RGB888) &&
                surface->pitch >= cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, size.cx) && surface->pitch % 4 == 0;
    if (!fits) {
        // Dropped at once, because an image made earlier may point at pixels SDL has since
        // replaced, as it does after a resize.
        target_.reset();
        target_of_ = nullptr;
        target_pixels_ = nullptr;
        return nullptr;
    }
    // Both are compared, since a new surface could turn up at the old address with its pixels
    // elsewhere.
    if (target_ && target_of_ == surface && target_pixels_ == surface->pixels)
        return target_.get();
    target_.reset(cairo_image_surface_create_for_data(static_cast<unsigned char*>(surface->pixels), CAIRO_FORMAT_ARGB32,
                                                      size.cx, size.cy, surface->pitch));
    if (cairo_surface_status(target_.get()) != CAIRO_STATUS_SUCCESS) {
        target_.reset();
        target_of_ = nullptr;
        target_pixels_ = nullptr;
        return nullptr;
    }
    target_of_ = surface;
    target_pixels_ = surface->pixels;
    fresh = true;
    return target_.get();
}

bool SdlBackend::copy_to_screen(cairo_surface_t* picture, const Rect& area)
{
    SDL_Surface* target = SDL_GetWindowSurface(window_);
    // The wrapper is made before copy_rows runs because its flush brings the pixels up to date for
    // that path too.
    SdlSurfacePtr source = wrap_cairo(picture);
    if (!target || !source)
        return false;
    SDL_Rect rect{area.left, area.top, area.width(), area.height()};
    if (!copy_rows(picture, target, area)) {
        // Alpha and all: where the window blends, the compositing manager uses it.
        SDL_SetSurfaceBlendMode(source.get(), SDL_BLENDMODE_NONE);
        // SDL writes the clipped result back into the target rectangle, so it gets a copy and
        // `rect` stays intact for the update below.
        SDL_Rect to = rect;
        SDL_BlitSurface(source.get(), &rect, target, &to);
    }
    // Also needed when the frame was painted in place: the pixels are in the window surface by
    // then, but not yet on the screen.
    SDL_UpdateWindowSurfaceRects(window_, &rect, 1);
    // Drawing may have read input ahead of the descriptor; have it handled.
    SDL_PumpEvents();
    // Posts a message instead of calling pump, so the waiting events are handled from the message
    // queue and not in the middle of presenting.
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT))
        platform::post_message(handle_, WM_KIT_BACKEND_PUMP, 0, 0);
    return true;
}

std::wstring SdlBackend::clipboard_text() const
{
    // SDL answers an empty text when the clipboard holds none (or no text).
    std::unique_ptr<char, decltype(&SDL_free)> utf8(SDL_GetClipboardText(), &SDL_free);
    if (!utf8)
        return {};
    return platform::utf8_to_wide(platform::Utf8String(utf8.get()));
}

void SdlBackend::set_clipboard_text(const std::wstring& text)
{
    platform::Utf8String utf8 = platform::wide_to_utf8(text);
    // The std::string supplies the terminating zero that SDL expects.
    SDL_SetClipboardText(std::string(platform::bytes_of(utf8)).c_str());
}

void SdlBackend::pump()
{
    if (display_)
        display_->pump();
}

Point SdlBackend::pointer_on_screen() const
{
    // Prefers the position recorded with the last event, as the live pointer may have moved on
    // since; SDL's global state answers when there is no such record.
    if (display_)
        if (std::optional<Point> at_event = display_->pointer_at_last_event())
            return *at_event;
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    return Point{x, y};
}

// The X11 window id, or 0 when there is no window or SDL runs on another video system.
unsigned long SdlBackend::native_id() const
{
    if (!window_)
        return 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

} // namespace kit

#include "resources/draw/catalog.h"

#include "resources/draw/background_art.h"
#include "resources/draw/brand_art.h"
#include "resources/draw/control_art.h"
#include "resources/draw/glyph_art.h"
#include "resources/draw/loading_art.h"
#include "resources/draw/paint.h"

namespace art {
namespace {

PngArt button(const char* file, int width, ButtonLook look, const char* label)
{
    return {file, width, 40, [look, label](int w, int h) { return draw_button(w, h, look, label); }};
}

PngArt field(const char* file, int width, std::uint32_t fill, std::uint32_t border, double radius)
{
    return {file, width, 40,
            [fill, border, radius](int w, int h) { return draw_field(w, h, fill, border, radius); }};
}

PngArt glyph(const char* file, Surface (*draw)(int, const GlyphLook&), GlyphLook look)
{
    return {file, 24, 24, [draw, look](int w, int) { return draw(w, look); }};
}

PngArt mark(const char* file, Surface (*draw)(MarkState), MarkState state)
{
    return {file, 16, 16, [draw, state](int, int) { return draw(state); }};
}

PngArt icon(int size)
{
    return {"icon_102_" + std::to_string(size) + ".png", size, size, [](int w, int) { return draw_app_icon(w); }};
}

// Window buttons sit on the light sky of the background animation.
const GlyphLook on_sky{rgb(theme::slate, 0.85)};
const GlyphLook quiet{rgb(theme::muted)};
const GlyphLook gear_hot{rgb(theme::blue), rgb(theme::blue, 0.10)};
const GlyphLook close_hot{rgb(0xE5484D), rgb(0xE5484D, 0.10)};

} // namespace

std::vector<PngArt> png_catalog()
{
    return {
        // Main window: the window buttons over the animated background.
        glyph("247.png", draw_close_glyph, on_sky),
        glyph("248.png", draw_minimise_glyph, on_sky),
        // Beside them in the idle state: retry and the communication settings.
        glyph("250.png", draw_retry_glyph, on_sky),
        glyph("251.png", draw_gear_outline_glyph, on_sky),
        // Progress bar: fill 246 over track 249, 500 x 16 inside the window.
        {"246.png", 500, 16, draw_progress_fill},
        {"249.png", 500, 16, draw_progress_track},
        // Side panel (kept hidden by the layout, still built).
        glyph("196.png", draw_gear_glyph, quiet),
        glyph("237.png", draw_gear_glyph, gear_hot),
        {"188.png", 130, 37, draw_logo},
        {"189.png", 526, 526, draw_picture},
        {"233.png", 324, 180, draw_animation_backdrop},
        field("212.png", 244, theme::field, 0xDDE1E6, 4),
        {"210.png", 16, 16, [](int w, int) { return draw_user_glyph(w, rgb(theme::muted)); }},
        {"211.png", 16, 16, [](int w, int) { return draw_lock_glyph(w, rgb(theme::muted)); }},
        mark("205.png", draw_check_box, MarkState::normal),
        mark("204.png", draw_check_box, MarkState::selected),
        mark("218.png", draw_radio, MarkState::normal),
        mark("217.png", draw_radio, MarkState::selected),
        mark("228.png", draw_radio, MarkState::disabled),
        button("220.png", 244, ButtonLook::primary, "立即升级"),
        button("238.png", 244, ButtonLook::primary_hot, "立即升级"),
        button("229.png", 244, ButtonLook::primary_disabled, "立即升级"),
        button("203.png", 244, ButtonLook::secondary, "取消"),
        // Communication-settings window.
        glyph("190.png", draw_close_glyph, quiet),
        glyph("235.png", draw_close_glyph, close_hot),
        button("200.png", 104, ButtonLook::primary, "测试"),
        button("223.png", 104, ButtonLook::primary, "应用"),
        field("240.png", 40, 0xFFFFFF, 0xD5DAE0, 3),
        // Icon group 102.
        icon(16),
        icon(32),
        icon(48),
        icon(256),
    };
}

std::vector<GifArt> gif_catalog()
{
    return {
        // Soft gradients: a light ordered dither hides the palette's steps.
        {{"245.gif"}, draw_background_frames, 2.0},
        // Flat colours on white: dithering would only add noise.
        {{"230.gif", "242.gif"}, draw_loading_frames, 0.0},
    };
}

} // namespace art

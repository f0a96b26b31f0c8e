#include "resources/draw/background_art.h"

#include "resources/draw/paint.h"

#include <cmath>

namespace art {
namespace {

constexpr double tau = 2 * M_PI;

// A light that circles a small orbit once per loop; sizes are fractions
// of the picture so the scene scales.
struct Light {
    double x, y, radius;  // centre (fractions of width and height) and reach (of width)
    double orbit;         // orbit radius, in picture widths
    double phase;         // 0..1, where on its orbit the loop starts
    int direction;        // +1 anticlockwise on screen, -1 clockwise
    std::uint32_t colour;
    double alpha;
};

constexpr Light lights[] = {
    {0.20, 0.18, 0.42, 0.018, 0.00, +1, 0xFFFFFF, 0.60},
    {0.82, 0.12, 0.36, 0.016, 0.30, -1, 0xA8E8DF, 0.55},
    {0.56, 0.42, 0.40, 0.020, 0.62, +1, 0xB6D9F8, 0.45},
    {0.08, 0.66, 0.30, 0.014, 0.45, -1, 0xCDF3EE, 0.45},
    {0.92, 0.58, 0.28, 0.015, 0.80, +1, 0xFFFFFF, 0.40},
};

// A band of translucent white whose crest sways a little back and forth.
struct Wave {
    double base;        // crest height, in picture heights
    double amplitude;   // in picture heights
    double wavelength;  // in picture widths
    double sway;        // phase swing, radians
    double phase;       // 0..1
    double fill_alpha;
    double crest_alpha;
};

constexpr Wave waves[] = {
    {0.58, 0.035, 1.30, 0.45, 0.00, 0.22, 0.45},
    {0.64, 0.030, 0.95, 0.55, 0.35, 0.24, 0.50},
    {0.71, 0.025, 1.10, 0.50, 0.70, 0.30, 0.55},
};

// Little motes of light that twinkle once per loop, each at its own time.
struct Mote {
    double x, y, radius, phase;
};

constexpr Mote motes[] = {
    {0.12, 0.10, 2.0, 0.05}, {0.27, 0.22, 1.5, 0.55}, {0.38, 0.08, 2.5, 0.25}, {0.47, 0.30, 1.5, 0.80},
    {0.61, 0.16, 2.0, 0.40}, {0.70, 0.34, 1.5, 0.10}, {0.78, 0.07, 2.5, 0.70}, {0.90, 0.25, 2.0, 0.90},
    {0.18, 0.40, 1.5, 0.35}, {0.33, 0.46, 2.0, 0.65}, {0.84, 0.44, 1.5, 0.20}, {0.95, 0.12, 1.5, 0.50},
};

void paint_sky(cairo_t* cr, double width, double height)
{
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, height);
    add_stop(sky, 0.00, rgb(0xBBDBF6));
    add_stop(sky, 0.50, rgb(0xD8EEF8));
    add_stop(sky, 1.00, rgb(0xF6FBFD));
    cairo_set_source(cr, sky);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(sky);

    // A teal tint from the upper right keeps the sky from looking flat.
    cairo_pattern_t* tint = cairo_pattern_create_linear(width, 0, width * 0.35, height * 0.75);
    add_stop(tint, 0, rgb(0x9FE3DA, 0.45));
    add_stop(tint, 1, rgb(0x9FE3DA, 0.0));
    cairo_set_source(cr, tint);
    cairo_fill(cr);
    cairo_pattern_destroy(tint);
}

void paint_lights(cairo_t* cr, double width, double height, double t)
{
    for (const Light& light : lights) {
        const double angle = tau * (light.phase + light.direction * t);
        const double cx = (light.x + light.orbit * std::cos(angle)) * width;
        const double cy = light.y * height + light.orbit * width * std::sin(angle);
        soft_glow(cr, cx, cy, light.radius * width, rgb(light.colour, light.alpha));
    }
}

double crest_y(const Wave& wave, double x, double width, double height, double t)
{
    const double sway = wave.sway * std::sin(tau * (t + wave.phase));
    return wave.base * height +
           wave.amplitude * height * std::sin(tau * x / (wave.wavelength * width) + tau * wave.phase + sway);
}

void paint_waves(cairo_t* cr, double width, double height, double t)
{
    for (const Wave& wave : waves) {
        cairo_move_to(cr, 0, crest_y(wave, 0, width, height, t));
        for (double x = 4; x <= width + 4; x += 4)
            cairo_line_to(cr, x, crest_y(wave, x, width, height, t));
        cairo_path_t* crest = cairo_copy_path(cr);

        cairo_line_to(cr, width + 4, height);
        cairo_line_to(cr, 0, height);
        cairo_close_path(cr);
        const double top = (wave.base - wave.amplitude) * height;
        fill_vertical(cr, top, height, rgb(0xFFFFFF, wave.fill_alpha), rgb(0xFFFFFF, wave.fill_alpha * 1.6));
        cairo_new_path(cr);

        cairo_append_path(cr, crest);
        cairo_path_destroy(crest);
        cairo_set_line_width(cr, 1.2);
        set_colour(cr, rgb(0xFFFFFF, wave.crest_alpha));
        cairo_stroke(cr);
    }
}

void paint_motes(cairo_t* cr, double width, double height, double t)
{
    for (const Mote& mote : motes) {
        const double glow = 0.5 + 0.5 * std::sin(tau * (t + mote.phase));
        const double cx = mote.x * width + 2.0 * std::cos(tau * (t + mote.phase));
        const double cy = mote.y * height + 2.0 * std::sin(tau * (t + mote.phase));
        soft_glow(cr, cx, cy, mote.radius * 3.0, rgb(0xFFFFFF, 0.25 + 0.6 * glow));
    }
}

} // namespace

void paint_background_scene(cairo_t* cr, double width, double height, double phase)
{
    paint_sky(cr, width, height);
    paint_lights(cr, width, height, phase);
    paint_motes(cr, width, height, phase);
    paint_waves(cr, width, height, phase);
}

std::vector<Surface> draw_background_frames()
{
    std::vector<Surface> frames;
    for (int i = 0; i < background_frame_count; ++i) {
        Surface frame = new_canvas(background_width, background_height);
        if (!frame)
            return {};
        Context cr = draw_on(frame);
        paint_background_scene(cr.get(), background_width, background_height, double(i) / background_frame_count);
        frames.push_back(std::move(frame));
    }
    return frames;
}

} // namespace art

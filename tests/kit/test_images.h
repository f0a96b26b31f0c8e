#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

// Small PNG images drawn by the tests and registered as resources.
namespace kittest {

// Encodes `surface` as PNG bytes.
inline std::vector<std::uint8_t> png_bytes(cairo_surface_t* surface)
{
    std::vector<std::uint8_t> bytes;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
            out->insert(out->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    return bytes;
}

// A w x h image of one colour with a border of `border` pixels of another.
inline std::vector<std::uint8_t> framed_png(int w, int h, std::uint32_t fill, std::uint32_t edge = 0, int border = 0)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    auto set = [&](std::uint32_t c) {
        cairo_set_source_rgba(cr, ((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0, (c & 0xff) / 255.0,
                              (c >> 24) / 255.0);
    };
    if (border > 0) {
        set(edge);
        cairo_paint(cr);
    }
    set(fill);
    cairo_rectangle(cr, border, border, w - 2 * border, h - 2 * border);
    cairo_fill(cr);
    cairo_destroy(cr);
    std::vector<std::uint8_t> bytes = png_bytes(s);
    cairo_surface_destroy(s);
    return bytes;
}

} // namespace kittest

#include <gif_lib.h>

namespace kittest {

// A w x h one-frame GIF: palette entry 1 is `rgb`; the left half uses it,
// the right half is entry 0, marked transparent.
// With `by_rows`, the top half of the rows uses entry 1 instead of the left
// half of the columns (shows whether interlaced rows land in place).
inline std::vector<std::uint8_t> half_transparent_gif(int w, int h, std::uint32_t rgb, bool interlaced = false,
                                                     bool by_rows = false)
{
    std::vector<std::uint8_t> bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(
        &bytes,
        [](GifFileType* g, const GifByteType* data, int length) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(g->UserData);
            out->insert(out->end(), data, data + length);
            return length;
        },
        &error);
    GifColorType colours[2] = {{0, 0, 0}, {static_cast<GifByteType>(rgb >> 16), static_cast<GifByteType>(rgb >> 8),
                                           static_cast<GifByteType>(rgb)}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, 1, 0, map);
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = 0;
    GifByteType ext[4];
    std::size_t len = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext);
    EGifPutImageDesc(gif, 0, 0, w, h, interlaced, nullptr);
    // Interlaced images are written in their four passes.
    std::vector<int> rows;
    if (interlaced) {
        const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = start[pass]; y < h; y += step[pass])
                rows.push_back(y);
    } else {
        for (int y = 0; y < h; ++y)
            rows.push_back(y);
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(w));
    for (int y : rows) {
        for (int x = 0; x < w; ++x)
            line[static_cast<std::size_t>(x)] = (by_rows ? y < h / 2 : x < w / 2) ? 1 : 0;
        EGifPutLine(gif, line.data(), w);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return bytes;
}

} // namespace kittest

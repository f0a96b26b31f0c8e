// Fuzz target: GIF bytes through the decoder and the image owner, then every
// decoded frame drawn centred into a small target. Whatever the input, the
// result is either nothing or frames that match what the decoder promised.
#include "ui/image_ex.h"

#include <cairo.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CImageEx image;
    bool decoded = image.LoadFromMemory(size, data);
    unsigned frames = image.GetFrameCount();
    if (decoded != (frames > 0))
        std::abort();
    if (frames > ui::kGifMaxFrames || image.GetFrameDelays().size() != frames)
        std::abort();
    if (frames > 0 && (image.GetWidth() <= 0 || image.GetHeight() <= 0 || image.GetWidth() > ui::kGifMaxSide ||
                       image.GetHeight() > ui::kGifMaxSide))
        std::abort();

    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 48);
    cairo_t* cr = cairo_create(target);
    for (unsigned i = 0; i < frames && i < 8; ++i) {
        image.SelectActiveFrame(i);
        image.Draw(cr, kit::Rect{4, 4, 60, 44}, i % 2 == 0, kit::Rect{0, 0, 64, 48});
    }
    cairo_destroy(cr);
    cairo_surface_destroy(target);
    return 0;
}

// Fuzz target: GIF bytes through the image owner (structure at load, frames
// decoded as they are drawn), the first eight frames drawn into a small
// target, then the still first frame. Whatever the input, the result is
// either nothing or frames that match what the decoder promised, and no
// frame is decoded before it is drawn.
#include "kit/image_decode.h"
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
    if (frames > kit::kGifMaxFrames || image.GetFrameDelays().size() != frames)
        std::abort();
    if (frames > 0 && (image.GetWidth() <= 0 || image.GetHeight() <= 0 || image.GetWidth() > kit::kGifMaxSide ||
                       image.GetHeight() > kit::kGifMaxSide))
        std::abort();

    if (image.GetDecodedFrameCount() != 0)
        std::abort();

    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 48);
    cairo_t* cr = cairo_create(target);
    for (unsigned i = 0; i < frames && i < 8; ++i) {
        image.SelectActiveFrame(i);
        image.Draw(cr, kit::Rect{4, 4, 60, 44}, i % 2 == 0, kit::Rect{0, 0, 64, 48});
        if (image.GetDecodedFrameCount() != i + 1)
            std::abort();
    }
    cairo_destroy(cr);
    cairo_surface_destroy(target);

    kit::SurfacePtr still = kit::decode_gif_first_frame(std::span<const std::uint8_t>(data, size));
    if (still && (cairo_image_surface_get_width(still.get()) > kit::kGifMaxSide ||
                  cairo_image_surface_get_height(still.get()) > kit::kGifMaxSide))
        std::abort();
    return 0;
}

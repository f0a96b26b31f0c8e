/*
 * Turns PNG or GIF bytes into Cairo surfaces, giving null on failure. GIF bytes go through GifFile
 * and GifDecoder; PNG bytes are pulled by Cairo through a callback that walks the span.
 */
#include "kit/image_decode.h"

#include "kit/attribute_values.h"
#include "kit/gif_decoder.h"
#include "kit/gif_file.h"

#include <cstring>

namespace kit {
namespace {

struct ByteReader {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
};

cairo_status_t read_bytes(void* closure, unsigned char* data, unsigned int length)
{
    auto* reader = static_cast<ByteReader*>(closure);
    // Cairo wants exactly `length` bytes, so a short remainder is an error, not a partial read:
    // with 10 bytes left and 16 asked, nothing is copied and the offset stays.
    if (reader->bytes.size() - reader->offset < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->bytes.data() + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

SurfacePtr keep_if_ok(cairo_surface_t* surface)
{
    // Cairo reports failure with a non-null surface in an error state; owning it before the check
    // means that one is released too.
    SurfacePtr owned(surface);
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    return owned;
}

} // namespace

SurfacePtr decode_gif_first_frame(std::span<const std::uint8_t> bytes)
{
    GifFile file;
    if (!read_gif(bytes, file, GifExtent::first_frame))
        return nullptr;
    GifDecoder decoder(bytes, file);
    SurfacePtr frame = decoder.copy_picture(0);
    return decoder.is_whole(0) ? std::move(frame) : nullptr;
}

SurfacePtr decode_image(std::span<const std::uint8_t> bytes, std::wstring_view type)
{
    if (equals_ignoring_case(type, L"GIF"))
        return decode_gif_first_frame(bytes);
    return decode_png(bytes);
}

SurfacePtr decode_png(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return nullptr;
    ByteReader reader{bytes};
    return keep_if_ok(cairo_image_surface_create_from_png_stream(read_bytes, &reader));
}

SurfacePtr load_png_file(const std::string& path)
{
    return keep_if_ok(cairo_image_surface_create_from_png(path.c_str()));
}

} // namespace kit

#include "kit/image_decode.h"

#include "kit/attribute_values.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace kit {
namespace {

struct ByteReader {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
};

cairo_status_t read_bytes(void* closure, unsigned char* data, unsigned int length)
{
    auto* reader = static_cast<ByteReader*>(closure);
    if (reader->bytes.size() - reader->offset < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->bytes.data() + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

SurfacePtr keep_if_ok(cairo_surface_t* surface)
{
    SurfacePtr owned(surface);
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    return owned;
}

constexpr int kMaxGifSide = 4096;

struct GifClose {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifPtr = std::unique_ptr<GifFileType, GifClose>;

int read_gif_bytes(GifFileType* gif, GifByteType* out, int length)
{
    auto* reader = static_cast<ByteReader*>(gif->UserData);
    std::size_t left = reader->bytes.size() - reader->offset;
    std::size_t n = length < 0 ? 0 : std::min(left, static_cast<std::size_t>(length));
    std::memcpy(out, reader->bytes.data() + reader->offset, n);
    reader->offset += n;
    return static_cast<int>(n);
}

// Rows of an interlaced image come in four passes.
std::vector<int> row_order(int height, bool interlaced)
{
    std::vector<int> rows;
    if (!interlaced) {
        for (int y = 0; y < height; ++y)
            rows.push_back(y);
        return rows;
    }
    const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < height; y += step[pass])
            rows.push_back(y);
    return rows;
}

} // namespace

SurfacePtr decode_gif_first_frame(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return nullptr;
    ByteReader reader{bytes};
    int error = 0;
    GifPtr gif(DGifOpen(&reader, read_gif_bytes, &error));
    if (!gif || gif->SWidth <= 0 || gif->SHeight <= 0 || gif->SWidth > kMaxGifSide || gif->SHeight > kMaxGifSide)
        return nullptr;
    int transparent = NO_TRANSPARENT_COLOR;
    GifRecordType record;
    while (DGifGetRecordType(gif.get(), &record) == GIF_OK) {
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif.get(), &code, &ext) != GIF_OK)
                return nullptr;
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK)
                    transparent = gcb.TransparentColor;
            }
            while (ext && DGifGetExtensionNext(gif.get(), &ext) == GIF_OK && ext) {
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE)
            break;
        if (DGifGetImageDesc(gif.get()) != GIF_OK)
            return nullptr;
        const GifImageDesc& desc = gif->Image;
        ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!map || desc.Width <= 0 || desc.Height <= 0 || desc.Width > kMaxGifSide || desc.Height > kMaxGifSide)
            return nullptr;
        SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gif->SWidth, gif->SHeight));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
            return nullptr;
        unsigned char* data = cairo_image_surface_get_data(surface.get());
        int stride = cairo_image_surface_get_stride(surface.get());
        std::memset(data, 0, static_cast<std::size_t>(stride) * gif->SHeight);
        std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
        for (int row : row_order(desc.Height, desc.Interlace)) {
            if (DGifGetLine(gif.get(), line.data(), desc.Width) != GIF_OK)
                return nullptr;
            int y = desc.Top + row;
            if (y < 0 || y >= gif->SHeight)
                continue;
            auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
            for (int i = 0; i < desc.Width; ++i) {
                int x = desc.Left + i;
                int index = line[static_cast<std::size_t>(i)];
                if (x < 0 || x >= gif->SWidth || index == transparent || index >= map->ColorCount)
                    continue;
                const GifColorType& c = map->Colors[index];
                out[x] = 0xff000000u | (std::uint32_t{c.Red} << 16) | (std::uint32_t{c.Green} << 8) | c.Blue;
            }
        }
        cairo_surface_mark_dirty(surface.get());
        return surface;
    }
    return nullptr;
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

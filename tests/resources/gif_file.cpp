/*
 * Decodes a whole GIF into memory with giflib, then walks its frames in order, drawing each onto
 * one shared canvas and storing a copy of that canvas after every frame. Records and pictures
 * therefore run in parallel: entry i of both belongs to frame i. The loop count is taken from the
 * first frame whose extension blocks hold one.
 */
#include "gif_file.h"

#include <gif_lib.h>

#include <cstring>
#include <memory>

namespace arttest {
namespace {

struct GifRelease {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

// The loop count sits in the NETSCAPE2.0 application block: the block with
// the name, then a sub-block {1, count low, count high}.
int loop_count_of(const ExtensionBlock* blocks, int count)
{
    // Stopping one short keeps blocks[i + 1] in range and covers lists of zero or one block. The
    // count is little-endian: data bytes {1, 0x2C, 0x01} give 0x2C | 0x100, which is 300.
    for (int i = 0; i + 1 < count; ++i) {
        const ExtensionBlock& name = blocks[i];
        const ExtensionBlock& data = blocks[i + 1];
        if (name.Function == APPLICATION_EXT_FUNC_CODE && name.ByteCount == 11 &&
            std::memcmp(name.Bytes, "NETSCAPE2.0", 11) == 0 && data.ByteCount >= 3 && data.Bytes[0] == 1)
            return data.Bytes[1] | (data.Bytes[2] << 8);
    }
    return -1;
}

void compose(const GifFileType* gif, const SavedImage& image, const GifFrameRecord& record,
             std::vector<std::uint32_t>& picture)
{
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    for (int y = 0; y < record.height; ++y)
        for (int x = 0; x < record.width; ++x) {
            const int px = record.left + x, py = record.top + y;
            const int index = image.RasterBits[y * record.width + x];
            // A skipped pixel keeps what earlier frames left there. The screen test clips frames
            // that reach past the right or bottom edge, and a transparent_index of -1 never
            // matches a palette index.
            if (px >= gif->SWidth || py >= gif->SHeight || index == record.transparent_index || !map ||
                index >= map->ColorCount)
                continue;
            const GifColorType& c = map->Colors[index];
            picture[std::size_t(py) * std::size_t(gif->SWidth) + std::size_t(px)] =
                (std::uint32_t(c.Red) << 16) | (std::uint32_t(c.Green) << 8) | c.Blue;
        }
}

} // namespace

bool read_gif(const std::string& path, GifFile& out, std::string& error)
{
    int code = 0;
    std::unique_ptr<GifFileType, GifRelease> gif(DGifOpenFileName(path.c_str(), &code));
    if (!gif || DGifSlurp(gif.get()) != GIF_OK) {
        // A failed open yields no handle, so its error is in code; a failed slurp leaves its error
        // in the handle.
        const char* text = GifErrorString(gif ? gif->Error : code);
        error = path + ": " + (text ? text : "unreadable");
        return false;
    }
    // Reset only after decoding has succeeded, so a failed read leaves the caller's object as it
    // was.
    out = GifFile{};
    out.width = gif->SWidth;
    out.height = gif->SHeight;
    std::vector<std::uint32_t> picture(std::size_t(out.width) * std::size_t(out.height), 0);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        if (out.loop_count < 0)
            out.loop_count = loop_count_of(image.ExtensionBlocks, image.ExtensionBlockCount);
        GifFrameRecord record;
        record.left = image.ImageDesc.Left;
        record.top = image.ImageDesc.Top;
        record.width = image.ImageDesc.Width;
        record.height = image.ImageDesc.Height;
        GraphicsControlBlock control;
        if (DGifSavedExtensionToGCB(gif.get(), i, &control) == GIF_OK) {
            record.delay_hundredths = control.DelayTime;
            record.transparent_index = control.TransparentColor;
        }
        compose(gif.get(), image, record, picture);
        out.records.push_back(record);
        out.pictures.push_back(picture);
    }
    return true;
}

} // namespace arttest

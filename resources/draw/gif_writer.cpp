/*
 * Writes a list of equally sized frames as one looping GIF89a with a single palette for them all.
 * The frames are checked and the palette built before the file is opened, so an empty or uneven
 * list leaves a file already at the path untouched. After that the order is the format's: screen
 * and palette, loop count, each frame's delay block and picture, and the trailer at close. The
 * first failure ends the work, with a message that begins with the path.
 */
#include "resources/draw/gif_writer.h"

#include "resources/draw/palette.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <memory>

namespace art {
namespace {

struct ColourMapRelease {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using ColourMap = std::unique_ptr<ColorMapObject, ColourMapRelease>;

// Closes the file on every path; the close result is checked separately on
// the success path, because the trailer is written there.
class GifFile {
public:
    // Opened by hand rather than by giflib, which would create the file
    // readable by its owner only; giflib owns the descriptor from here on.
    explicit GifFile(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            error_ = E_GIF_ERR_OPEN_FAILED;
            return;
        }
        gif_ = EGifOpenFileHandle(fd, &error_);
        // giflib takes over the descriptor only on success, so after a failed open it has to be
        // closed here.
        if (!gif_)
            ::close(fd);
    }
    ~GifFile()
    {
        if (gif_)
            EGifCloseFile(gif_, nullptr);
    }
    GifFile(const GifFile&) = delete;
    GifFile& operator=(const GifFile&) = delete;

    GifFileType* get() const { return gif_; }
    int open_error() const { return error_; }

    // Clears the member first, so that the destructor does not close the same handle again. Call
    // it once, on an open file; pointers from get() are dead afterwards, so the error code comes
    // back through the parameter.
    bool close(int& error)
    {
        GifFileType* gif = gif_;
        gif_ = nullptr;
        return EGifCloseFile(gif, &error) == GIF_OK;
    }

private:
    int error_ = 0;
    GifFileType* gif_ = nullptr;
};

ColourMap global_map(const std::vector<Rgb>& palette)
{
    // giflib wants a power of two; unused entries stay black.
    ColourMap map(GifMakeMapObject(256, nullptr));
    if (!map)
        return nullptr;
    for (int i = 0; i < 256; ++i) {
        GifColorType& entry = map->Colors[i];
        entry.Red = entry.Green = entry.Blue = 0;
        if (std::size_t(i) < palette.size()) {
            entry.Red = palette[std::size_t(i)][0];
            entry.Green = palette[std::size_t(i)][1];
            entry.Blue = palette[std::size_t(i)][2];
        }
    }
    return map;
}

// The NETSCAPE2.0 application block that carries the loop count.
bool put_loop_count(GifFileType* gif, int loop_count)
{
    static const char app[] = "NETSCAPE2.0";
    // The count goes low byte first: 300 becomes 1, 0x2C, 0x01. Zero means repeat without end, and
    // bits above the sixteenth are dropped.
    const unsigned char sub_block[3] = {1, static_cast<unsigned char>(loop_count & 0xFF),
                                        static_cast<unsigned char>((loop_count >> 8) & 0xFF)};
    return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
           EGifPutExtensionBlock(gif, 11, app) == GIF_OK && EGifPutExtensionBlock(gif, 3, sub_block) == GIF_OK &&
           EGifPutExtensionTrailer(gif) == GIF_OK;
}

bool put_frame(GifFileType* gif, const std::vector<std::uint8_t>& indices, int width, int height, int delay)
{
    GraphicsControlBlock control{};
    // Each frame covers the whole screen with no transparent colour, so the old picture can stay
    // until it is painted over.
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&control, extension);
    // This block applies to the image that follows, so it has to be written before the descriptor.
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) != GIF_OK)
        return false;
    if (EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_OK)
        return false;
    for (int y = 0; y < height; ++y) {
        // giflib takes a non-const row, hence the cast. The indices must hold width * height
        // bytes, row by row: at width 540, row 2 starts at byte 1080.
        auto* row = const_cast<GifPixelType*>(indices.data() + std::size_t(y) * std::size_t(width));
        if (EGifPutLine(gif, row, width) != GIF_OK)
            return false;
    }
    return true;
}

std::string gif_failure(const std::string& path, int code)
{
    // GifErrorString returns null for codes it does not know, and a null pointer must not be added
    // to a string.
    const char* text = GifErrorString(code);
    return path + ": " + (text ? text : "GIF error");
}

} // namespace

bool write_animated_gif(const std::string& path, const std::vector<Surface>& frames, const GifTiming& timing,
                        double dither, std::string& error)
{
    if (frames.empty()) {
        error = path + ": no frames";
        return false;
    }
    const int width = canvas_width(frames.front()), height = canvas_height(frames.front());
    for (const Surface& frame : frames)
        if (canvas_width(frame) != width || canvas_height(frame) != height) {
            error = path + ": frames differ in size";
            return false;
        }

    std::vector<Rgb> palette = median_cut_palette(frames, 256);
    // The file's map and the mapper need the same colours in the same order, since the frames'
    // indices point into this map. It is filled here, before the palette is moved away.
    ColourMap map = global_map(palette);
    if (!map) {
        error = path + ": out of memory";
        return false;
    }
    PaletteMapper mapper(std::move(palette), dither);

    GifFile file(path);
    if (!file.get()) {
        error = gif_failure(path, file.open_error());
        return false;
    }
    GifFileType* gif = file.get();
    EGifSetGifVersion(gif, true); // GIF89a: needed for delays and the loop block
    if (EGifPutScreenDesc(gif, width, height, 8, 0, map.get()) != GIF_OK || !put_loop_count(gif, timing.loop_count)) {
        error = gif_failure(path, gif->Error);
        return false;
    }
    for (const Surface& frame : frames)
        if (!put_frame(gif, mapper.map(frame), width, height, timing.delay_hundredths)) {
            error = gif_failure(path, gif->Error);
            return false;
        }
    int close_error = 0;
    if (!file.close(close_error)) {
        error = gif_failure(path, close_error);
        return false;
    }
    return true;
}

} // namespace art

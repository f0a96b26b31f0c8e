/*
 * Turns the bytes of a GIF into a list of finished full-screen pictures with giflib, and copies a
 * chosen one to a Cairo surface afterwards. decode_gif opens the stream over a memory reader and
 * checks the screen size, then Decoder walks the records in file order. A graphics control block
 * is held until the next image, whose rows are drawn onto the one Canvas that all frames share; a
 * snapshot of that canvas becomes the frame. Since a picture builds on what the one before left
 * behind, frames cannot be decoded out of order. render_frame and frame_picture need only the
 * finished GifFrames, not giflib.
 */
#include "ui/gif_decoder.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace ui {
namespace {

struct MemoryReader {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
};

// At the end of the data this returns fewer bytes than wanted, which giflib takes as a read error;
// that is how a truncated stream makes decoding fail. offset never passes the size, so the
// subtraction below cannot wrap.
int read_from_memory(GifFileType* gif, GifByteType* into, int wanted)
{
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    if (wanted <= 0)
        return 0;
    std::size_t left = reader->bytes.size() - reader->offset;
    std::size_t n = std::min(left, static_cast<std::size_t>(wanted));
    std::memcpy(into, reader->bytes.data() + reader->offset, n);
    reader->offset += n;
    return static_cast<int>(n);
}

// Lets GifPtr close the giflib handle on every return path of decode_gif. The close error is
// dropped, as the frames are already built or given up by then.
struct GifClose {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifPtr = std::unique_ptr<GifFileType, GifClose>;

// What a graphic control block says about the image that follows it.
struct FrameControl {
    std::uint32_t delay = 0;
    int disposal = DISPOSAL_UNSPECIFIED;
    int transparent = NO_TRANSPARENT_COLOR;
};

// The logical screen that frames are drawn onto, premultiplied ARGB (GIF
// pixels are either opaque or fully transparent, so premultiplied and plain
// values are the same).
class Canvas {
public:
    Canvas(int w, int h) : w_(w), h_(h), pixels_(static_cast<std::size_t>(w) * h, 0) {}

    void clear(int left, int top, int width, int height)
    {
        int x0 = std::max(left, 0), y0 = std::max(top, 0);
        int x1 = std::min(left + width, w_), y1 = std::min(top + height, h_);
        // For a rectangle wholly right of the screen x1 is less than x0, and the max turns the
        // fill into an empty range: with width 100, left 120 and width 10, x0 is 120 and x1 is
        // 100, so nothing is written.
        for (int y = y0; y < y1; ++y)
            std::fill(row(y) + x0, row(y) + std::max(x0, x1), 0u);
    }
    void put_row(int y, int left, const GifPixelType* indexes, int count, const ColorMapObject& map, int transparent)
    {
        if (y < 0 || y >= h_)
            return;
        std::uint32_t* out = row(y);
        for (int i = 0; i < count; ++i) {
            int x = left + i;
            int index = indexes[i];
            // Skipped pixels keep what the canvas already shows, which is how a small or partly
            // transparent image updates the picture. Without a transparent colour the value is -1,
            // which no index equals.
            if (x < 0 || x >= w_ || index == transparent)
                continue;
            // The file may use an index its colour map does not have; such a pixel becomes opaque
            // black instead of a read past the end of Colors.
            if (index >= map.ColorCount) {
                out[x] = 0xff000000u;
                continue;
            }
            const GifColorType& c = map.Colors[index];
            out[x] = 0xff000000u | (std::uint32_t{c.Red} << 16) | (std::uint32_t{c.Green} << 8) | c.Blue;
        }
    }
    // The current picture: indexed when it is opaque and has few enough
    // colours, else a Cairo surface.
    bool snapshot(GifFrame& frame) const
    {
        if (index_into(frame))
            return true;
        // index_into may have given up halfway, so its partial output is dropped. A frame must
        // hold one form only, as render_frame chooses by whether surface is set.
        frame.indexes.clear();
        frame.palette.clear();
        frame.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w_, h_));
        if (cairo_surface_status(frame.surface.get()) != CAIRO_STATUS_SUCCESS)
            return false;
        cairo_surface_flush(frame.surface.get());
        unsigned char* data = cairo_image_surface_get_data(frame.surface.get());
        int stride = cairo_image_surface_get_stride(frame.surface.get());
        // Copied row by row because Cairo's stride may be larger than four bytes per pixel.
        for (int y = 0; y < h_; ++y)
            std::memcpy(data + static_cast<std::size_t>(y) * stride, row(y), static_cast<std::size_t>(w_) * 4);
        cairo_surface_mark_dirty(frame.surface.get());
        return true;
    }
    const std::vector<std::uint32_t>& pixels() const { return pixels_; }
    void restore(const std::vector<std::uint32_t>& saved) { pixels_ = saved; }

private:
    // Numbers the colours in the order they first appear. Gives up at the first pixel that is not
    // opaque or at the 257th colour, leaving `frame` partly filled for snapshot to clean up.
    bool index_into(GifFrame& frame) const
    {
        // Colours seen so far, in a small open-addressed table.
        constexpr std::size_t kSlots = 1024;
        std::uint32_t keys[kSlots];
        std::uint8_t values[kSlots];
        bool used[kSlots] = {};
        frame.palette.clear();
        frame.indexes.resize(pixels_.size());
        for (std::size_t i = 0; i < pixels_.size(); ++i) {
            std::uint32_t p = pixels_[i];
            if ((p >> 24) != 0xff)
                return false;
            // The shift keeps the top 10 bits of the 32-bit product, a slot from 0 to 1023. At
            // most 256 of the 1024 slots are ever used, so the probing below always reaches a
            // match or a free slot.
            std::size_t slot = ((p * 2654435761u) >> 22) & (kSlots - 1);
            while (used[slot] && keys[slot] != p)
                slot = (slot + 1) & (kSlots - 1);
            if (!used[slot]) {
                if (frame.palette.size() == 256)
                    return false;
                used[slot] = true;
                keys[slot] = p;
                values[slot] = static_cast<std::uint8_t>(frame.palette.size());
                frame.palette.push_back(p & 0xffffff);
            }
            frame.indexes[i] = values[slot];
        }
        return true;
    }

    std::uint32_t* row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * w_; }
    const std::uint32_t* row(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * w_; }

    int w_, h_;
    std::vector<std::uint32_t> pixels_;
};

// The order in which an interlaced image stores its rows: every 8th from 0,
// every 8th from 4, every 4th from 2, every 2nd from 1.
std::vector<int> row_order(int height, bool interlaced)
{
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y)
            order.push_back(y);
        return order;
    }
    const int starts[] = {0, 4, 2, 1};
    const int steps[] = {8, 8, 4, 2};
    // For a height of 10 the passes give 0 8, then 4, then 2 6, then 1 3 5 7 9: each row exactly
    // once.
    for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < height; y += steps[pass])
            order.push_back(y);
    return order;
}

class Decoder {
public:
    Decoder(GifFileType* gif, GifFrames& out) : gif_(gif), out_(out), canvas_(gif->SWidth, gif->SHeight) {}

    // Succeeds only at the terminator record and with at least one frame. An error on the way
    // fails the whole file, even if earlier frames were complete.
    bool run()
    {
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif_, &type) == GIF_ERROR)
                return false;
            switch (type) {
            case IMAGE_DESC_RECORD_TYPE:
                if (!read_image())
                    return false;
                break;
            case EXTENSION_RECORD_TYPE:
                if (!read_extension())
                    return false;
                break;
            case TERMINATE_RECORD_TYPE:
                return !out_.frames.empty();
            default:
                return false;
            }
        }
    }

private:
    bool read_extension()
    {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR)
            return false;
        if (code == GRAPHICS_EXT_FUNC_CODE && block) {
            GraphicsControlBlock gcb;
            // giflib hands over a block with its length in the first byte and the data after it. A
            // control block of the wrong length is ignored and leaves pending_ as it was.
            if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
                pending_.delay = static_cast<std::uint32_t>(std::max(gcb.DelayTime, 0));
                pending_.disposal = gcb.DisposalMode;
                pending_.transparent = gcb.TransparentColor;
            }
        }
        // The length is tested before the name is compared, so memcmp stays within the 11 bytes of
        // the block.
        bool netscape = code == APPLICATION_EXT_FUNC_CODE && block && block[0] == 11 &&
                        (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
        // Every sub-block must be read, whatever the extension.
        for (;;) {
            if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR)
                return false;
            if (!block)
                return true;
            // The count is stored low byte first: data bytes 1, 44, 1 give 44 + 256 = 300.
            if (netscape && block[0] >= 3 && block[1] == 1)
                out_.loop_count = static_cast<std::uint16_t>(block[2] | (block[3] << 8));
        }
    }

    bool read_image()
    {
        if (DGifGetImageDesc(gif_) == GIF_ERROR)
            return false;
        const GifImageDesc& desc = gif_->Image;
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif_->SColorMap;
        // Charged as if every frame needed a full picture.
        std::size_t frame_bytes = static_cast<std::size_t>(gif_->SWidth) * gif_->SHeight * 4;
        // Counts the pixels the file makes giflib unpack, including those outside the screen,
        // which the memory limit does not see. That limit works on the screen size: at 4096 x 4096
        // a frame is charged 64 MiB, so a second one would need 128 MiB, exceeds the 96 MiB
        // allowed and fails the file.
        pixels_read_ += static_cast<std::uint64_t>(desc.Width) * static_cast<std::uint64_t>(desc.Height);
        if (!map || desc.Width <= 0 || desc.Height <= 0 || out_.frames.size() >= kGifMaxFrames ||
            (out_.frames.size() + 1) * frame_bytes > kGifMaxDecodedBytes || pixels_read_ > kGifMaxPixelsRead)
            return false;

        // A control block applies to one image only, so pending_ is reset; otherwise a following
        // image without a block would inherit its delay and transparency.
        FrameControl control = pending_;
        pending_ = FrameControl{};
        // Must come before the canvas is saved and drawn on: it may still need the old saved_, and
        // the new copy must show the state this frame is drawn over.
        apply_previous_disposal();
        if (control.disposal == DISPOSE_PREVIOUS)
            saved_ = canvas_.pixels();

        std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
        for (int y : row_order(desc.Height, desc.Interlace)) {
            if (DGifGetLine(gif_, line.data(), desc.Width) == GIF_ERROR)
                return false;
            // y is the row within the image and the descriptor's offsets move it to the screen;
            // put_row drops what falls outside.
            canvas_.put_row(desc.Top + y, desc.Left, line.data(), desc.Width, *map, control.transparent);
        }
        GifFrame frame;
        if (!canvas_.snapshot(frame))
            return false;
        out_.frames.push_back(std::move(frame));
        out_.delays.push_back(control.delay);
        // Only remembered here, because the frame's disposal takes effect when the next image
        // arrives. The initial value asks for nothing, so the first frame starts on an untouched
        // canvas.
        last_ = Placed{desc.Left, desc.Top, desc.Width, desc.Height, control.disposal};
        return true;
    }

    // What the frame before asked to leave behind once it has been shown.
    void apply_previous_disposal()
    {
        // The area becomes transparent, not the file's background colour.
        if (last_.disposal == DISPOSE_BACKGROUND)
            canvas_.clear(last_.left, last_.top, last_.width, last_.height);
        else if (last_.disposal == DISPOSE_PREVIOUS && !saved_.empty())
            canvas_.restore(saved_);
    }

    struct Placed {
        int left = 0, top = 0, width = 0, height = 0;
        int disposal = DISPOSAL_UNSPECIFIED;
    };

    GifFileType* gif_;
    GifFrames& out_;
    Canvas canvas_;
    FrameControl pending_;
    Placed last_;
    std::vector<std::uint32_t> saved_;
    std::uint64_t pixels_read_ = 0;
};

} // namespace

bool decode_gif(std::span<const std::uint8_t> bytes, GifFrames& out)
{
    out = GifFrames{};
    // Declared before gif so that it outlives the handle, which keeps a pointer to it.
    MemoryReader reader{bytes};
    int error = 0;
    GifPtr gif(DGifOpen(&reader, read_from_memory, &error));
    if (!gif)
        return false;
    // Checked before Decoder is constructed, since its canvas allocates width times height pixels
    // at once.
    if (gif->SWidth <= 0 || gif->SHeight <= 0 || gif->SWidth > kGifMaxSide || gif->SHeight > kGifMaxSide)
        return false;
    // Frames are gathered here and moved to `out` only on success, so a failure halfway leaves
    // `out` empty.
    GifFrames decoded;
    decoded.width = gif->SWidth;
    decoded.height = gif->SHeight;
    Decoder decoder(gif.get(), decoded);
    if (!decoder.run())
        return false;
    out = std::move(decoded);
    return true;
}

bool render_frame(const GifFrames& gif, std::size_t index, cairo_surface_t* target)
{
    if (index >= gif.frames.size() || !target || cairo_image_surface_get_width(target) != gif.width ||
        cairo_image_surface_get_height(target) != gif.height)
        return false;
    const GifFrame& frame = gif.frames[index];
    cairo_surface_flush(target);
    unsigned char* data = cairo_image_surface_get_data(target);
    int stride = cairo_image_surface_get_stride(target);
    if (frame.surface) {
        const unsigned char* from = cairo_image_surface_get_data(frame.surface.get());
        int from_stride = cairo_image_surface_get_stride(frame.surface.get());
        for (int y = 0; y < gif.height; ++y)
            std::memcpy(data + static_cast<std::size_t>(y) * stride, from + static_cast<std::size_t>(y) * from_stride,
                        static_cast<std::size_t>(gif.width) * 4);
    } else {
        // Has an entry for every possible byte, so the lookup needs no range check. The top byte
        // makes the pixels opaque in an ARGB32 target.
        std::uint32_t table[256] = {};
        for (std::size_t i = 0; i < frame.palette.size(); ++i)
            table[i] = 0xff000000u | frame.palette[i];
        const std::uint8_t* in = frame.indexes.data();
        for (int y = 0; y < gif.height; ++y) {
            auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
            for (int x = 0; x < gif.width; ++x)
                out[x] = table[*in++];
        }
    }
    cairo_surface_mark_dirty(target);
    return true;
}

kit::SurfacePtr frame_picture(const GifFrames& gif, std::size_t index)
{
    if (index >= gif.frames.size())
        return nullptr;
    // Indexed frames are opaque by construction and need no alpha channel; a frame with a surface
    // may have transparent pixels.
    kit::SurfacePtr picture(cairo_image_surface_create(
        gif.frames[index].surface ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, gif.width, gif.height));
    // If Cairo could not create the surface, its reported width is 0, so the size check in
    // render_frame refuses it and the result is null.
    if (!render_frame(gif, index, picture.get()))
        return nullptr;
    return picture;
}

} // namespace ui

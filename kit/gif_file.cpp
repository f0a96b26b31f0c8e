/*
 * Walks the records of a GIF through giflib and notes where each image starts and how it is shown,
 * stepping over the compressed pixels. A graphic control block comes before its image, so its
 * values wait in `pending_` until the next image descriptor takes them. Limits are checked as each
 * descriptor is read, so an oversized file is refused at the frame that crosses one. The result is
 * built in a local GifFile and handed over only on success.
 */
#include "kit/gif_file.h"

#include "kit/gif_stream.h"

#include <algorithm>
#include <cstring>

namespace kit {
namespace {

// What a graphic control block says about the image that follows it.
struct FrameControl {
    std::uint32_t delay = 0;
    GifDisposal disposal = GifDisposal::unspecified;
    int transparent = -1;
};

class StructureReader {
public:
    StructureReader(GifStream& stream, GifFile& out) : stream_(stream), gif_(stream.gif()), out_(out) {}

    bool run(GifExtent extent)
    {
        for (;;) {
            // Taken before the record type is read, because that call already consumes the byte
            // introducing the record.
            std::size_t at = stream_.position();
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif_, &type) == GIF_ERROR)
                return false;
            switch (type) {
            case IMAGE_DESC_RECORD_TYPE:
                if (!read_image(at))
                    return false;
                // Returns before the image data, so neither the pixels nor anything after them is
                // checked, and a loop count is found only if it comes earlier.
                if (extent == GifExtent::first_frame)
                    return true;
                if (!skip_image_data())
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
            // Fails unless the block has the length of a control block; `pending_` then keeps what
            // it had.
            if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
                pending_.delay = static_cast<std::uint32_t>(std::max(gcb.DelayTime, 0));
                // The field can hold values up to 7; those above 3 have no GifDisposal and count
                // as unspecified.
                pending_.disposal = gcb.DisposalMode >= 0 && gcb.DisposalMode <= 3
                                        ? static_cast<GifDisposal>(gcb.DisposalMode)
                                        : GifDisposal::unspecified;
                pending_.transparent = gcb.TransparentColor;
            }
        }
        // Decided before the loop below, which reuses `block` for the sub-blocks. The length test
        // comes first so that the comparison stays within the block.
        bool netscape = code == APPLICATION_EXT_FUNC_CODE && block && block[0] == 11 &&
                        (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
        // Every sub-block must be read, whatever the extension.
        for (;;) {
            if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR)
                return false;
            if (!block)
                return true;
            // The count is stored low byte first: bytes 5 and 1 give 5 + 256 = 261. If several
            // such sub-blocks occur, the last wins.
            if (netscape && block[0] >= 3 && block[1] == 1)
                out_.loop_count = static_cast<std::uint16_t>(block[2] | (block[3] << 8));
        }
    }

    bool read_image(std::size_t at)
    {
        if (DGifGetImageDesc(gif_) == GIF_ERROR)
            return false;
        const GifImageDesc& desc = gif_->Image;
        // Both sides are at most kGifMaxSide here, so this is at most 64 MiB. A 1000 x 1000 screen
        // costs 4,000,000 bytes a frame: 25 frames fit in the 96 MiB limit, a 26th is refused.
        std::size_t frame_bytes = static_cast<std::size_t>(gif_->SWidth) * gif_->SHeight * 4;
        // Counts the frame's own size, not the screen's, so large frames on a small screen are
        // bounded too.
        pixels_read_ += static_cast<std::uint64_t>(desc.Width) * static_cast<std::uint64_t>(desc.Height);
        bool has_map = desc.ColorMap || gif_->SColorMap;
        if (!has_map || desc.Width <= 0 || desc.Height <= 0 || out_.frames.size() >= kGifMaxFrames ||
            (out_.frames.size() + 1) * frame_bytes > kGifMaxDecodedBytes || pixels_read_ > kGifMaxPixelsRead)
            return false;
        out_.frames.push_back(
            GifFrameRecord{desc.Left, desc.Top, desc.Width, desc.Height, pending_.disposal, pending_.transparent, at});
        // Pushed together with the record, so `delays` and `frames` share their indexes.
        out_.delays.push_back(pending_.delay);
        // A control block serves one image; the next without its own gets the defaults.
        pending_ = FrameControl{};
        return true;
    }

    // The compressed pixels, block by block, without decompressing them: a
    // missing block shows here, a damaged code stream only when decoded.
    bool skip_image_data()
    {
        int code_size = 0;
        GifByteType* block = nullptr;
        if (DGifGetCode(gif_, &code_size, &block) == GIF_ERROR)
            return false;
        // giflib gives a null block at the terminator, which leaves the stream at the next record.
        while (block)
            if (DGifGetCodeNext(gif_, &block) == GIF_ERROR)
                return false;
        return true;
    }

    GifStream& stream_;
    GifFileType* gif_;
    GifFile& out_;
    FrameControl pending_;
    std::uint64_t pixels_read_ = 0;
};

} // namespace

bool read_gif(std::span<const std::uint8_t> bytes, GifFile& out, GifExtent extent)
{
    // Cleared first, so every failure below leaves `out` empty.
    out = GifFile{};
    GifStream stream;
    if (bytes.empty() || !stream.open(bytes))
        return false;
    GifFileType* gif = stream.gif();
    // Must precede the walk, whose size arithmetic relies on these bounds.
    if (gif->SWidth <= 0 || gif->SHeight <= 0 || gif->SWidth > kGifMaxSide || gif->SHeight > kGifMaxSide)
        return false;
    GifFile file;
    file.width = gif->SWidth;
    file.height = gif->SHeight;
    if (!StructureReader(stream, file).run(extent))
        return false;
    out = std::move(file);
    return true;
}

} // namespace kit

#pragma once

#include <gif_lib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// giflib reading GIF bytes held in memory, with the read position under our
// control: a record found once can be read again later by moving back to
// where it starts (giflib reads exactly what it needs, never ahead).
namespace kit {

class GifStream {
public:
    // Opens the stream over `bytes` (which must outlive it) and reads the
    // header, the logical screen and the global colour map. False when
    // giflib refuses them.
    bool open(std::span<const std::uint8_t> bytes);
    void close();
    bool is_open() const { return gif_ != nullptr; }

    GifFileType* gif() const { return gif_.get(); }
    // Where the next read starts.
    std::size_t position() const { return reader_ ? reader_->offset : 0; }
    // Moves the next read to `position`, the start of a record read before.
    void seek(std::size_t position);

private:
    struct Reader {
        std::span<const std::uint8_t> bytes;
        std::size_t offset = 0;
    };
    static int read(GifFileType* gif, GifByteType* into, int wanted);

    struct Close {
        void operator()(GifFileType* gif) const;
    };

    // Separately allocated: giflib keeps its address. Declared before the
    // handle, so the handle goes first.
    std::unique_ptr<Reader> reader_;
    std::unique_ptr<GifFileType, Close> gif_;
};

} // namespace kit

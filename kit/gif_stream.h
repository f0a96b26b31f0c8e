#pragma once

#include <gif_lib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// giflib reading GIF bytes held in memory. giflib reads exactly what it
// needs, never ahead, so the read position tells where in the bytes each
// record it returned starts and ends.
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

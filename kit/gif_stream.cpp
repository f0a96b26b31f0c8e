/*
 * Feeds giflib from bytes in memory through a callback that advances a shared offset. The handle
 * keeps the Reader's address, so the Reader must outlive it.
 */
#include "kit/gif_stream.h"

#include <algorithm>
#include <cstring>

namespace kit {

void GifStream::Close::operator()(GifFileType* gif) const
{
    int error = 0;
    DGifCloseFile(gif, &error);
}

bool GifStream::open(std::span<const std::uint8_t> bytes)
{
    close();
    reader_ = std::make_unique<Reader>(Reader{bytes, 0});
    int error = 0;
    gif_.reset(DGifOpen(reader_.get(), &GifStream::read, &error));
    return gif_ != nullptr;
}

void GifStream::close()
{
    gif_.reset();
    reader_.reset();
}

void GifStream::seek(std::size_t position)
{
    if (reader_)
        reader_->offset = std::min(position, reader_->bytes.size());
}

int GifStream::read(GifFileType* gif, GifByteType* into, int wanted)
{
    auto* reader = static_cast<Reader*>(gif->UserData);
    if (wanted <= 0)
        return 0;
    // Near the end the count falls short: with 5 bytes left and 10 wanted, 5 are copied, and after
    // that 0.
    std::size_t n = std::min(reader->bytes.size() - reader->offset, static_cast<std::size_t>(wanted));
    std::memcpy(into, reader->bytes.data() + reader->offset, n);
    reader->offset += n;
    return static_cast<int>(n);
}

} // namespace kit

// Fuzz target: blocks of frames decoded ahead of time through the reader
// and, when it accepts them, shown by a decoder and an image. The GIF they
// pair with is fixed; the input is either a block of its own (its pairing
// fields set to that GIF, so the fuzzer gets past them) or a list of byte
// changes to a good block of that GIF. Whatever the input, the reader
// refuses it or gives frames that can be shown in any order, all within
// the screen.
#include "gif_fixture.h"

#include "kit/gif_decoder.h"
#include "kit/gif_frames_blob.h"
#include "ui/image_ex.h"

#include <cairo.h>

#include <cstdlib>
#include <cstring>

namespace {

// 13 x 7 (the masks end inside a word), with frames kept as changes.
const std::vector<std::uint8_t>& paired_gif()
{
    static const std::vector<std::uint8_t> gif = [] {
        uitest::GifSpec spec;
        spec.width = 13;
        spec.height = 7;
        spec.palette = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
        spec.loop_count = 2;
        spec.frames.push_back({0, 0, 0, 0, {0}, 4});
        spec.frames.push_back({0, 0, 0, 0, {0}, 4});
        spec.frames.push_back({1, 1, 4, 3, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}, 4});
        spec.frames.push_back({0, 0, 0, 0, {3}, 0, -1, 1});
        spec.frames.push_back({12, 6, 1, 1, {1}, 9, -1, 3});
        return uitest::make_gif(spec);
    }();
    return gif;
}

const std::vector<std::uint8_t>& good_blob()
{
    static const std::vector<std::uint8_t> blob = [] {
        std::vector<std::uint8_t> out;
        if (!kit::write_gif_frames_blob(paired_gif(), out))
            std::abort();
        return out;
    }();
    return blob;
}

// The block the input stands for, in words so that it starts on one.
std::vector<std::uint64_t> block_of(const std::uint8_t* data, std::size_t size, std::size_t& length)
{
    const std::vector<std::uint8_t>& good = good_blob();
    std::vector<std::uint8_t> bytes;
    if (size > 0 && (data[0] & 1)) {
        bytes.assign(data + 1, data + size);
        // The pairing: the GIF's length and checksum, from the good block.
        if (bytes.size() >= 48)
            std::memcpy(bytes.data() + 32, good.data() + 32, 16);
    } else {
        bytes = good;
        for (std::size_t i = 1; i + 2 < size; i += 3) {
            std::size_t at = (std::size_t{data[i]} << 8 | data[i + 1]) % bytes.size();
            bytes[at] ^= data[i + 2];
        }
    }
    length = bytes.size();
    std::vector<std::uint64_t> words(length / 8 + 1);
    if (length != 0)
        std::memcpy(words.data(), bytes.data(), length);
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t>& gif = paired_gif();
    std::size_t length = 0;
    std::vector<std::uint64_t> words = block_of(data, size, length);
    std::span<const std::uint8_t> blob(reinterpret_cast<const std::uint8_t*>(words.data()), length);

    kit::GifFile file;
    kit::GifFrames frames;
    if (!kit::read_gif_frames_blob(blob, gif, file, frames)) {
        if (!file.frames.empty() || !frames.pictures.empty())
            std::abort();
        return 0;
    }
    std::size_t n = file.frames.size();
    if (n == 0 || frames.pictures.size() != n || frames.changes.size() != n || file.delays.size() != n)
        std::abort();
    kit::Rect screen{0, 0, file.width, file.height};
    {
        kit::GifDecoder decoder(file, std::move(frames));
        for (std::size_t k = 0; k < 3 * n; ++k) {
            std::size_t frame = k < 2 * n ? k % n : (k * 5) % n;
            if (!decoder.picture(frame))
                std::abort();
            kit::Rect change = decoder.change_between(frame, (frame + 1) % n);
            if (!change.empty() && kit::intersect(change, screen) != change)
                std::abort();
        }
    }

    CImageEx image;
    if (!image.LoadFromLastingMemory(gif, blob) || image.GetDecodedFrameCount() != n)
        std::abort();
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 12);
    cairo_t* cr = cairo_create(target);
    for (unsigned i = 0; i < n; ++i)
        image.DrawFrame(i, cr, kit::Rect{2, 2, 18, 10}, i % 2 == 0, kit::Rect{0, 0, 20, 12});
    cairo_destroy(cr);
    cairo_surface_destroy(target);
    return 0;
}

#include "kit/gif_decoder.h"
#include "kit/gif_file.h"
#include "kit/gif_lzw.h"
#include "kit/resource_store.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace {

// A GIF code stream written code by code, with the widths a decoder reads
// them at: from min_bits + 1, one more each time the table reaches a power
// of two, up to 12; a clear code starts over.
class CodeStream {
public:
    explicit CodeStream(int min_bits) : min_bits_(min_bits) { restart(); }

    CodeStream& clear()
    {
        put(clear_code());
        restart();
        return *this;
    }
    CodeStream& end()
    {
        put(clear_code() + 1);
        return *this;
    }
    // A code that adds a string to the table (every code after the first
    // since a clear does, until the table is full).
    CodeStream& code(unsigned value)
    {
        put(value);
        if (!first_ && next_ < 4096 && ++next_ == (1u << width_) && width_ < 12)
            ++width_;
        first_ = false;
        return *this;
    }
    // Minimum code size byte, the codes in sub-blocks of up to 255 bytes,
    // the terminator.
    std::vector<std::uint8_t> bytes() const
    {
        std::vector<std::uint8_t> packed = packed_;
        if (held_ > 0)
            packed.push_back(static_cast<std::uint8_t>(bits_));
        std::vector<std::uint8_t> out{static_cast<std::uint8_t>(min_bits_)};
        for (std::size_t at = 0; at < packed.size(); at += 255) {
            std::size_t n = std::min<std::size_t>(255, packed.size() - at);
            out.push_back(static_cast<std::uint8_t>(n));
            out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
                       packed.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        out.push_back(0);
        return out;
    }
    unsigned clear_code() const { return 1u << min_bits_; }

private:
    void restart()
    {
        width_ = min_bits_ + 1;
        next_ = clear_code() + 2;
        first_ = true;
    }
    void put(unsigned value)
    {
        bits_ |= std::uint64_t{value} << held_;
        held_ += width_;
        for (; held_ >= 8; held_ -= 8, bits_ >>= 8)
            packed_.push_back(static_cast<std::uint8_t>(bits_));
    }

    int min_bits_;
    int width_ = 0;
    unsigned next_ = 0;
    bool first_ = true;
    std::vector<std::uint8_t> packed_;
    std::uint64_t bits_ = 0;
    int held_ = 0;
};

std::vector<std::uint8_t> decompress(const std::vector<std::uint8_t>& data, std::size_t pixels, std::size_t& written)
{
    std::vector<std::uint8_t> out(pixels, 0xee);
    written = kit::decompress_gif_pixels(data, out);
    return out;
}

// Over a 2-bit code size: 0, 1, then code 6 (the string "0 1"), then code 8,
// the one being defined ("0 1" and its own first index): 0 1 0 1 0 1 0.
TEST(GifPixels, StringsOfTheTableAndTheOneBeingDefinedDecodeInPlace)
{
    CodeStream s(2);
    s.clear().code(0).code(1).code(6).code(8).end();
    std::size_t written = 0;
    std::vector<std::uint8_t> out = decompress(s.bytes(), 7, written);
    EXPECT_EQ(written, 7u);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 1, 0, 1, 0, 1, 0}));
}

// With the table full the encoder may go on without a clear: codes stay 12
// bits wide and add nothing.
TEST(GifPixels, AFullTableWithoutAClearKeepsDecodingAtTwelveBits)
{
    CodeStream s(2);
    s.clear();
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 5000; ++i) {
        s.code(static_cast<unsigned>(i % 3));
        expected.push_back(static_cast<std::uint8_t>(i % 3));
    }
    s.end();
    std::size_t written = 0;
    std::vector<std::uint8_t> out = decompress(s.bytes(), expected.size(), written);
    EXPECT_EQ(written, expected.size());
    EXPECT_EQ(out, expected);
}

struct BrokenStream {
    const char* what;
    std::vector<std::uint8_t> data;
    std::size_t pixels;
    std::size_t written;
};

std::vector<BrokenStream> broken_streams()
{
    CodeStream undefined(2);
    undefined.clear().code(1).code(7);  // 7: neither defined nor being defined
    CodeStream early_end(2);
    early_end.clear().code(3).code(3).end();
    CodeStream cut(2);
    cut.clear().code(1).code(1).code(6).code(6);
    std::vector<std::uint8_t> cut_bytes = cut.bytes();
    cut_bytes.pop_back();  // no terminator, and the last data byte gone
    cut_bytes.pop_back();
    CodeStream right_after_clear(2);
    right_after_clear.clear().code(6);  // the table is empty again
    std::vector<std::uint8_t> size_nine = CodeStream(2).clear().code(0).end().bytes();
    size_nine[0] = 9;
    std::vector<std::uint8_t> size_zero = size_nine;
    size_zero[0] = 0;
    return {
        {"a code past the table", undefined.bytes(), 8, 1},
        {"the end code before the last pixel", early_end.bytes(), 8, 2},
        {"data that stops", cut_bytes, 8, 1},
        {"a table code first after a clear", right_after_clear.bytes(), 8, 0},
        {"a minimum code size of 9", size_nine, 8, 0},
        {"a minimum code size of 0", size_zero, 8, 0},
        {"nothing but the code size", {2}, 8, 0},
        {"nothing at all", {}, 8, 0},
    };
}

// Data that breaks off gives the pixels before the break, and no more.
TEST(GifPixels, DataThatBreaksOffGivesThePixelsBeforeTheBreak)
{
    for (const BrokenStream& c : broken_streams()) {
        std::size_t written = 0;
        decompress(c.data, c.pixels, written);
        EXPECT_EQ(written, c.written) << c.what;
    }
}

// A string longer than the room left is cut at the last pixel; codes past
// the last pixel are not read.
TEST(GifPixels, StringsPastTheLastPixelAreCutThere)
{
    CodeStream s(2);
    s.clear().code(2).code(2).code(6).code(7).code(8).code(9);
    std::vector<std::uint8_t> data = s.bytes();
    data.back() = 0x55;  // junk where the terminator was
    for (std::size_t pixels : {1u, 4u, 7u, 12u}) {
        std::size_t written = 0;
        std::vector<std::uint8_t> out = decompress(data, pixels, written);
        EXPECT_EQ(written, pixels);
        EXPECT_EQ(out, std::vector<std::uint8_t>(pixels, 2)) << pixels << " pixels";
    }
}

// giflib's own reading of every frame of the animations the tool ships
// (whole, opaque frames over one global map) is what the decoder shows.
struct MemoryReader {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    static int read(GifFileType* gif, GifByteType* into, int wanted)
    {
        auto* self = static_cast<MemoryReader*>(gif->UserData);
        std::size_t n = std::min(self->bytes.size() - self->at, static_cast<std::size_t>(wanted));
        std::memcpy(into, self->bytes.data() + self->at, n);
        self->at += n;
        return static_cast<int>(n);
    }
};

TEST(GifPixels, TheShippedAnimationsDecodeAsGiflibReadsThem)
{
    for (std::uint16_t id : {245, 230}) {
        std::span<const std::uint8_t> bytes = kit::ResourceStore::instance().find(id, L"GIF");
        ASSERT_FALSE(bytes.empty()) << id;
        MemoryReader reader{bytes};
        int error = 0;
        std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(DGifOpen(&reader, &MemoryReader::read, &error),
                                                                [](GifFileType* g) { DGifCloseFile(g, nullptr); });
        ASSERT_TRUE(gif && DGifSlurp(gif.get()) == GIF_OK) << id;
        kit::GifFile file;
        ASSERT_TRUE(kit::read_gif(bytes, file)) << id;
        kit::GifDecoder decoder(bytes, file);
        ASSERT_EQ(static_cast<std::size_t>(gif->ImageCount), file.frames.size());
        for (int f = 0; f < gif->ImageCount; ++f) {
            const SavedImage& image = gif->SavedImages[f];
            const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
            cairo_surface_t* picture = decoder.picture(static_cast<std::size_t>(f));
            ASSERT_NE(picture, nullptr) << id << " frame " << f;
            cairo_surface_flush(picture);
            const unsigned char* data = cairo_image_surface_get_data(picture);
            int stride = cairo_image_surface_get_stride(picture);
            int wrong = 0;
            for (int y = 0; y < gif->SHeight; ++y)
                for (int x = 0; x < gif->SWidth; ++x) {
                    const GifColorType& c = map->Colors[image.RasterBits[y * gif->SWidth + x]];
                    std::uint32_t expected = std::uint32_t{c.Red} << 16 | std::uint32_t{c.Green} << 8 | c.Blue;
                    std::uint32_t shown;
                    std::memcpy(&shown, data + y * stride + x * 4, 4);
                    wrong += (shown & 0xffffffu) != expected;
                }
            EXPECT_EQ(wrong, 0) << id << " frame " << f;
        }
    }
}

} // namespace

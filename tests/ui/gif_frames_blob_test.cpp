#include "gif_fixture.h"

#include "kit/gif_decoder.h"
#include "kit/gif_frames_blob.h"
#include "kit/resource_store.h"
#include "ui/image_ex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

constexpr std::uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kWhite = 0xffffff;

struct GifCase {
    std::string what;
    std::vector<std::uint8_t> bytes;
    // Every frame is an opaque palette frame once composed.
    bool decodable_ahead = true;
};

std::vector<std::uint8_t> read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 9 x 8 frames (72 pixels: the masks end inside a word) that repeat,
// change in one pixel, change wholly, show a transparent pixel over the
// frame before, and change in part in another palette.
std::vector<std::uint8_t> changing_frames()
{
    uitest::GifSpec spec;
    spec.width = 9;
    spec.height = 8;
    spec.palette = {kRed, kGreen, kBlue, kWhite};
    std::vector<std::uint8_t> red(72, 0), one_blue(72, 0), green(72, 1), holed(72, 1);
    one_blue[27] = 2;
    holed[9] = 3;
    spec.frames.push_back({0, 0, 0, 0, red, 4});
    spec.frames.push_back({0, 0, 0, 0, red, 4});
    spec.frames.push_back({0, 0, 0, 0, one_blue, 4});
    spec.frames.push_back({0, 0, 0, 0, green, 4, -1, 1});
    spec.frames.push_back({0, 0, 0, 0, holed, 5, 3, 1});
    spec.frames.push_back({2, 3, 3, 2, {2}, 6, -1, 2});
    return uitest::make_gif(spec);
}

// A 13 x 7 screen (not a multiple of 64 pixels) with partial frames that
// leave the rest of the screen as it was, interlaced rows and a loop count.
std::vector<std::uint8_t> partial_frames()
{
    uitest::GifSpec spec;
    spec.width = 13;
    spec.height = 7;
    spec.palette = {kRed, kGreen, kBlue, kWhite};
    spec.loop_count = 3;
    spec.frames.push_back({0, 0, 0, 0, {0}, 4});
    spec.frames.push_back({1, 1, 4, 3, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}, 4});
    uitest::GifFrameSpec interlaced{0, 0, 0, 0, {}, 9};
    for (int i = 0; i < 13 * 7; ++i)
        interlaced.indexes.push_back(static_cast<std::uint8_t>(i * 7 % 4));
    interlaced.interlaced = true;
    spec.frames.push_back(interlaced);
    spec.frames.push_back({12, 6, 1, 1, {0}, 0, -1, 3});
    return uitest::make_gif(spec);
}

// A red 4 x 4 frame, a 2 x 2 one at (1, 1) with a transparent pixel shown
// for one frame and then disposed of as given, and one blue pixel in the
// corner: cleared to the background, the screen keeps a transparent hole.
std::vector<std::uint8_t> layered(int second_disposal)
{
    uitest::GifSpec spec;
    spec.width = spec.height = 4;
    spec.palette = {kRed, kGreen, kBlue, kWhite};
    spec.frames.push_back({0, 0, 0, 0, {0}, 4});
    spec.frames.push_back({1, 1, 2, 2, {3, 1, 1, 1}, 4, 3, second_disposal});
    spec.frames.push_back({0, 0, 1, 1, {2}, 4});
    return uitest::make_gif(spec);
}

// A first frame with a transparent hole nothing fills.
std::vector<std::uint8_t> holed_first_frame()
{
    uitest::GifSpec spec;
    spec.width = spec.height = 4;
    spec.palette = {kRed, kGreen, kBlue, kWhite};
    std::vector<std::uint8_t> holed(16, 0);
    holed[5] = 3;
    spec.frames.push_back({0, 0, 0, 0, holed, 4, 3});
    spec.frames.push_back({0, 0, 0, 0, {1}, 4});
    return uitest::make_gif(spec);
}

std::vector<GifCase> gif_cases()
{
    std::vector<GifCase> cases = {
        {"solid frames", uitest::solid_frames_gif(5, 3, {kRed, kGreen, kBlue}, {4, 0}, 2)},
        {"one frame", uitest::solid_frames_gif(3, 3, {kBlue}, {4}, std::nullopt)},
        {"frames kept as changes", changing_frames()},
        {"partial and interlaced frames", partial_frames()},
        {"a transparent pixel left on the screen", holed_first_frame(), false},
        {"a frame kept on the screen", layered(1)},
        {"a frame restored to the one before", layered(3)},
        {"a frame cleared to the background", layered(2), false},
    };
    for (const auto& entry : std::filesystem::directory_iterator(QU_ART_DIR))
        if (entry.path().extension() == ".gif")
            cases.push_back({entry.path().filename().string(), read_file(entry.path())});
    return cases;
}

// The pixel of a decoder's picture as 0xAARRGGBB.
std::uint32_t pixel(cairo_surface_t* s, int x, int y)
{
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    std::uint32_t p = *reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(s) + x * 4);
    return cairo_image_surface_get_format(s) == CAIRO_FORMAT_RGB24 ? (p | 0xff000000u) : p;
}

// Pixels that differ between the pictures two decoders give of `frame`.
int differing_pixels(kit::GifDecoder& a, kit::GifDecoder& b, std::size_t frame, const kit::GifFile& file)
{
    cairo_surface_t* from_a = a.picture(frame);
    cairo_surface_t* from_b = b.picture(frame);
    if (!from_a || !from_b)
        return -1;
    int differing = 0;
    for (int y = 0; y < file.height; ++y)
        for (int x = 0; x < file.width; ++x)
            differing += pixel(from_a, x, y) != pixel(from_b, x, y);
    return differing;
}

// Frames, shown forwards, backwards, and jumping about.
std::vector<std::size_t> showing_order(std::size_t frames)
{
    std::vector<std::size_t> order;
    for (std::size_t pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < frames; ++i)
            order.push_back(i);
    for (std::size_t i = frames; i-- > 0;)
        order.push_back(i);
    for (std::size_t i = 0; i < frames; ++i)
        order.push_back(i * 7 % frames);
    return order;
}

// What a decoder built from the block shows is what giflib decodes: every
// frame, in any order, the same changes between frames, the same structure,
// and none of it copied out of the block.
TEST(GifFramesBlob, FramesShownFromTheBlockAreTheFramesGiflibDecodes)
{
    for (const GifCase& c : gif_cases()) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> blob;
        ASSERT_EQ(kit::write_gif_frames_blob(c.bytes, blob), c.decodable_ahead);
        if (!c.decodable_ahead) {
            EXPECT_TRUE(blob.empty());
            continue;
        }
        kit::GifFile from_gif, from_blob;
        kit::GifFrames frames;
        ASSERT_TRUE(kit::read_gif(c.bytes, from_gif));
        ASSERT_TRUE(kit::read_gif_frames_blob(blob, c.bytes, from_blob, frames));
        EXPECT_EQ(from_blob.width, from_gif.width);
        EXPECT_EQ(from_blob.height, from_gif.height);
        EXPECT_EQ(from_blob.delays, from_gif.delays);
        EXPECT_EQ(from_blob.loop_count, from_gif.loop_count);
        ASSERT_EQ(from_blob.frames.size(), from_gif.frames.size());
        for (std::size_t i = 0; i < from_gif.frames.size(); ++i) {
            const kit::GifFrameRecord &a = from_blob.frames[i], &b = from_gif.frames[i];
            EXPECT_TRUE(a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height &&
                        a.disposal == b.disposal && a.transparent == b.transparent && a.offset == b.offset)
                << "record of frame " << i;
        }

        kit::GifDecoder giflib(c.bytes, from_gif);
        kit::GifDecoder ahead(from_blob, std::move(frames));
        EXPECT_EQ(ahead.decoded_frames(), from_gif.frames.size());
        EXPECT_EQ(ahead.owned_frame_bytes(), 0u);
        std::size_t n = from_gif.frames.size();
        for (std::size_t frame : showing_order(n)) {
            ASSERT_EQ(differing_pixels(giflib, ahead, frame, from_gif), 0) << "frame " << frame;
            EXPECT_TRUE(ahead.is_opaque(frame));
            EXPECT_TRUE(ahead.is_whole(frame));
        }
        for (std::size_t from = 0; from < n; ++from)
            for (std::size_t to : {(from + 1) % n, (from + 2) % n, from})
                EXPECT_EQ(ahead.change_between(from, to), giflib.change_between(from, to))
                    << "from " << from << " to " << to;
    }
}

// Offsets into the block's header and its table of frames.
constexpr std::size_t kVersionAt = 8, kFrameCountAt = 12, kWidthAt = 16, kBlobSizeAt = 48, kTableAt = 56;
constexpr std::size_t kEntrySize = 96;
constexpr std::size_t kByChangeAt = 25, kChangeKnownAt = 26, kPaletteCountAt = 28, kPaletteAt = 40,
                      kIndexesAt = 48, kChangeRightAt = 64, kChangeMaskAt = 72, kChangeIndexesCountAt = 88;

template <typename T>
void put(std::vector<std::uint8_t>& blob, std::size_t at, T value)
{
    std::memcpy(blob.data() + at, &value, sizeof value);
}

template <typename T>
T get(const std::vector<std::uint8_t>& blob, std::size_t at)
{
    T value;
    std::memcpy(&value, blob.data() + at, sizeof value);
    return value;
}

std::size_t entry(std::size_t frame, std::size_t field)
{
    return kTableAt + frame * kEntrySize + field;
}

struct Damage {
    const char* what;
    std::function<void(std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>& gif)> apply;
};

// In changing_frames() frames 1, 2 and 5 are kept as changes; the changes
// from frame 1 to 2 and from 4 to 5 name their pixels.
std::vector<Damage> damages()
{
    return {
        {"another magic", [](auto& blob, auto&) { blob[0] ^= 0x20; }},
        {"another version", [](auto& blob, auto&) { put<std::uint32_t>(blob, kVersionAt, kit::kGifFramesBlobVersion + 1); }},
        {"cut short", [](auto& blob, auto&) { blob.erase(blob.end() - 8, blob.end()); }},
        {"cut inside the header", [](auto& blob, auto&) { blob.resize(20); }},
        {"empty", [](auto& blob, auto&) { blob.clear(); }},
        {"more frames than the table holds", [](auto& blob, auto&) { put<std::uint32_t>(blob, kFrameCountAt, 100); }},
        {"a screen wider than the limit", [](auto& blob, auto&) { put<std::int32_t>(blob, kWidthAt, kit::kGifMaxSide + 1); }},
        {"a palette past the end",
         [](auto& blob, auto&) { put<std::uint64_t>(blob, entry(0, kPaletteAt), blob.size() - 8); }},
        {"a palette of 257 colours", [](auto& blob, auto&) { put<std::uint32_t>(blob, entry(0, kPaletteCountAt), 257); }},
        {"a palette of none", [](auto& blob, auto&) { put<std::uint32_t>(blob, entry(0, kPaletteCountAt), 0); }},
        {"indexes past the end", [](auto& blob, auto&) { put<std::uint64_t>(blob, entry(0, kIndexesAt), blob.size() - 63); }},
        {"indexes at an offset that wraps",
         [](auto& blob, auto&) { put<std::uint64_t>(blob, entry(0, kIndexesAt), ~std::uint64_t{0} - 8); }},
        {"a change mask past the end",
         [](auto& blob, auto&) { put<std::uint64_t>(blob, entry(1, kChangeMaskAt), blob.size()); }},
        {"a palette not on a word",
         [](auto& blob, auto&) { put<std::uint64_t>(blob, entry(0, kPaletteAt), get<std::uint64_t>(blob, entry(0, kPaletteAt)) + 2); }},
        {"a mask bit past the screen",
         [](auto& blob, auto&) {
             std::size_t mask = get<std::uint64_t>(blob, entry(4, kChangeMaskAt));
             ASSERT_NE(mask, 0u);
             blob[mask + 15] |= 0x80;  // pixel 127 of 72
         }},
        {"more changed indexes than pixels",
         [](auto& blob, auto&) { put<std::uint64_t>(blob, entry(1, kChangeIndexesCountAt), 73); }},
        {"a change outside the screen", [](auto& blob, auto&) { put<std::int32_t>(blob, entry(1, kChangeRightAt), 10); }},
        {"the first frame kept as a change",
         [](auto& blob, auto&) {
             blob[entry(0, kByChangeAt)] = 1;
             put<std::uint64_t>(blob, entry(0, kIndexesAt), 0);
         }},
        {"a frame kept as a change of unknown pixels", [](auto& blob, auto&) { blob[entry(1, kChangeKnownAt)] = 1; }},
        {"an unknown kind of change", [](auto& blob, auto&) { blob[entry(1, kChangeKnownAt)] = 3; }},
        {"made for a GIF of another length", [](auto&, auto& gif) { gif.push_back(0x3b); }},
        {"made for other first bytes of the same length", [](auto&, auto& gif) { gif[13] ^= 1; }},
        {"a size that is not the block's",
         [](auto& blob, auto&) { put<std::uint64_t>(blob, kBlobSizeAt, get<std::uint64_t>(blob, kBlobSizeAt) + 8); }},
    };
}

// Every frame drawn by an image, as 0xAARRGGBB pixels in a row.
std::vector<std::uint32_t> drawn_frames(CImageEx& image)
{
    int w = image.GetWidth(), h = image.GetHeight();
    std::vector<std::uint32_t> out;
    kit::SurfacePtr target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    for (unsigned frame = 0; frame < image.GetFrameCount(); ++frame) {
        cairo_t* cr = cairo_create(target.get());
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        image.DrawFrame(frame, cr, kit::Rect{0, 0, w, h}, false, kit::Rect{0, 0, w, h});
        cairo_destroy(cr);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                out.push_back(pixel(target.get(), x, y));
    }
    return out;
}

// A damaged block, or one made for other bytes, is refused whole; an image
// given it decodes its GIF with giflib instead and shows the same pixels.
TEST(GifFramesBlob, ADamagedOrMismatchedBlockIsRefusedAndTheGifIsDecodedByGiflib)
{
    const std::vector<std::uint8_t> gif = changing_frames();
    std::vector<std::uint8_t> good;
    ASSERT_TRUE(kit::write_gif_frames_blob(gif, good));
    for (std::size_t frame : {1u, 2u, 5u})
        ASSERT_EQ(good[entry(frame, kByChangeAt)], 1) << "the fixture keeps frame " << frame << " as a change";
    CImageEx plain;
    ASSERT_TRUE(plain.LoadFromMemory(gif.size(), gif.data()));
    const std::vector<std::uint32_t> expected = drawn_frames(plain);

    for (const Damage& d : damages()) {
        SCOPED_TRACE(d.what);
        std::vector<std::uint8_t> blob = good, bytes = gif;
        d.apply(blob, bytes);
        kit::GifFile file;
        kit::GifFrames frames;
        EXPECT_FALSE(kit::read_gif_frames_blob(blob, bytes, file, frames));
        EXPECT_TRUE(file.frames.empty() && frames.pictures.empty() && frames.changes.empty());
        if (bytes != gif)
            continue;  // the image of other bytes is another image
        CImageEx image;
        ASSERT_TRUE(image.LoadFromLastingMemory(bytes, blob));
        EXPECT_EQ(image.GetDecodedFrameCount(), 0u) << "decoded by giflib as frames are drawn";
        EXPECT_EQ(drawn_frames(image), expected);
    }

    CImageEx image;
    ASSERT_TRUE(image.LoadFromLastingMemory(gif, good));
    EXPECT_EQ(image.GetDecodedFrameCount(), image.GetFrameCount()) << "the good block is used";
    EXPECT_EQ(drawn_frames(image), expected);
}

// The masks are read in place as 64-bit words: a block that does not start
// on a multiple of 8 bytes is refused.
TEST(GifFramesBlob, ABlockThatDoesNotStartOnAWordIsRefused)
{
    const std::vector<std::uint8_t> gif = changing_frames();
    std::vector<std::uint8_t> good;
    ASSERT_TRUE(kit::write_gif_frames_blob(gif, good));
    std::vector<std::uint64_t> words(good.size() / 8 + 2);
    auto* base = reinterpret_cast<std::uint8_t*>(words.data());
    for (std::size_t shift : {0u, 1u, 4u, 8u}) {
        SCOPED_TRACE(shift);
        std::memcpy(base + shift, good.data(), good.size());
        kit::GifFile file;
        kit::GifFrames frames;
        EXPECT_EQ(kit::read_gif_frames_blob(std::span<const std::uint8_t>(base + shift, good.size()), gif, file, frames),
                  shift % 8 == 0);
    }
}

// The program's own GIFs carry their frames decoded when it was built,
// aligned for reading in place, and the animation control shows them from
// there: every frame is there before any is shown.
TEST(GifFramesBlob, TheProgramsOwnGifsCarryTheirFramesDecoded)
{
    kit::ResourceStore& store = kit::ResourceStore::instance();
    for (std::uint16_t id : {245, 230, 242}) {
        SCOPED_TRACE(id);
        std::span<const std::uint8_t> gif = store.find_lasting(id, L"GIF");
        std::span<const std::uint8_t> blob = store.find_lasting(id, L"GIFFRAMES");
        ASSERT_FALSE(gif.empty());
        ASSERT_FALSE(blob.empty());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blob.data()) % 8, 0u);
        kit::GifFile file;
        kit::GifFrames frames;
        ASSERT_TRUE(kit::read_gif_frames_blob(blob, gif, file, frames));
        CImageEx image;
        ASSERT_TRUE(image.LoadFromLastingMemory(gif, blob));
        EXPECT_EQ(image.GetDecodedFrameCount(), file.frames.size());
    }
}

} // namespace

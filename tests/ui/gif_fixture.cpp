/*
 * Encodes a GifSpec as an animated GIF in memory, with giflib handing its output to a callback
 * that appends to a vector. Calls follow the order of the format: screen and global colour map,
 * optional loop block, then for each frame an optional control block, a descriptor and its lines.
 * A refused step is recorded as a non-fatal test failure.
 */
#include "gif_fixture.h"

#include <gif_lib.h>

#include <gtest/gtest.h>

namespace uitest {
namespace {

// UserData is the vector given to EGifOpen, so it must outlive the handle. Returning the full
// length reports success; giflib takes a shorter count as a write error.
int append_bytes(GifFileType* gif, const GifByteType* data, int length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// giflib only flags a frame as interlaced and writes lines as they come, so the caller must order
// them. Height 10 gives 0 8, 4, 2 6, 1 3 5 7 9.
std::vector<int> rows_in_file_order(int height, bool interlaced)
{
    std::vector<int> rows;
    if (!interlaced) {
        for (int y = 0; y < height; ++y)
            rows.push_back(y);
        return rows;
    }
    const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < height; y += steps[pass])
            rows.push_back(y);
    return rows;
}

// A fixture that giflib refuses is a fault of the test itself.
void check(bool ok, const char* what)
{
    if (!ok)
        ADD_FAILURE() << "giflib refused the test GIF at: " << what;
}

} // namespace

std::vector<std::uint8_t> make_gif(const GifSpec& spec)
{
    std::vector<std::uint8_t> bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, append_bytes, &error);
    check(gif != nullptr, "EGifOpen");
    // Selects GIF89a, which the extensions need, before the screen call writes the header.
    EGifSetGifVersion(gif, true);
    std::vector<GifColorType> colours(static_cast<std::size_t>(spec.palette_size));
    // Surplus palette entries are dropped and missing ones stay black.
    for (std::size_t i = 0; i < spec.palette.size() && i < colours.size(); ++i)
        colours[i] = GifColorType{static_cast<GifByteType>(spec.palette[i] >> 16),
                                  static_cast<GifByteType>(spec.palette[i] >> 8),
                                  static_cast<GifByteType>(spec.palette[i])};
    ColorMapObject* map = GifMakeMapObject(spec.palette_size, colours.data());
    check(map != nullptr, "colour map size");
    check(EGifPutScreenDesc(gif, spec.width, spec.height, 8, 0, map) == GIF_OK, "screen");
    // The screen call made its own copy of the map.
    GifFreeMapObject(map);
    if (spec.loop_count) {
        const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        // The count goes low byte first: 300 becomes 44, 1.
        const GifByteType loop[] = {1, static_cast<GifByteType>(*spec.loop_count & 0xff),
                                    static_cast<GifByteType>(*spec.loop_count >> 8)};
        check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
                  EGifPutExtensionBlock(gif, sizeof app, app) == GIF_OK &&
                  EGifPutExtensionBlock(gif, sizeof loop, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK,
              "loop");
    }
    for (const GifFrameSpec& f : spec.frames) {
        int w = f.width ? f.width : spec.width, h = f.height ? f.height : spec.height;
        // Transparency or disposal alone also forces a block, with delay 0.
        if (f.delay >= 0 || f.transparent >= 0 || f.disposal != 0) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = f.disposal;
            gcb.DelayTime = f.delay < 0 ? 0 : f.delay;
            gcb.TransparentColor = f.transparent;
            GifByteType block[4];
            std::size_t n = EGifGCBToExtension(&gcb, block);
            check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), block) == GIF_OK, "gcb");
        }
        check(EGifPutImageDesc(gif, f.left, f.top, w, h, f.interlaced, nullptr) == GIF_OK, "image");
        std::vector<GifPixelType> line(static_cast<std::size_t>(w));
        for (int y : rows_in_file_order(h, f.interlaced)) {
            // y is the picture row, so indexes stay top to bottom even when interlaced; at()
            // throws if they run short.
            for (int x = 0; x < w; ++x)
                line[static_cast<std::size_t>(x)] =
                    f.indexes.size() == 1 ? f.indexes[0] : f.indexes.at(static_cast<std::size_t>(y) * w + x);
            check(EGifPutLine(gif, line.data(), w) == GIF_OK, "line");
        }
    }
    // Closing writes the trailer and frees the handle, so it precedes the return.
    check(EGifCloseFile(gif, &error) == GIF_OK, "close");
    return bytes;
}

std::vector<std::uint8_t> solid_frames_gif(int width, int height, const std::vector<std::uint32_t>& colours,
                                           const std::vector<int>& delays, std::optional<std::uint16_t> loop_count)
{
    GifSpec spec;
    spec.width = width;
    spec.height = height;
    spec.palette = colours;
    spec.loop_count = loop_count;
    // Frame sizes stay 0, which make_gif widens to the whole screen.
    for (std::size_t i = 0; i < colours.size(); ++i) {
        GifFrameSpec frame;
        frame.indexes = {static_cast<std::uint8_t>(i)};
        frame.delay = i < delays.size() ? delays[i] : -1;
        spec.frames.push_back(frame);
    }
    return make_gif(spec);
}

} // namespace uitest

/*
 * Reduces a set of frames to one shared palette and then turns each frame into palette indices.
 * The palette comes from a median cut: pixels are counted into coarse colour bins, the bins are
 * divided into boxes, and each box yields the mean of its pixels. Boxes are index ranges over a
 * single bin array, so splitting one only reorders bins inside its own range and leaves the others
 * valid. The mapper then applies ordered dithering to each pixel and looks up the nearest entry,
 * remembering the answer for every colour it has met.
 */
#include "resources/draw/palette.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace art {
namespace {

// Histogram bins of 6 bits per channel: fine enough for soft gradients,
// small enough to sort quickly.
constexpr int bin_bits = 6;
constexpr int bin_shift = 8 - bin_bits;

// `level` holds the 6-bit coordinates used for splitting, while `sum` adds up the full 8-bit
// values so that the final mean loses no precision.
struct Bin {
    std::array<int, 3> level{};
    std::uint64_t count = 0;
    std::array<std::uint64_t, 3> sum{};
};

// A half-open range [begin, end) of bins.
struct Box {
    std::size_t begin = 0, end = 0;
};

std::vector<Bin> histogram(const std::vector<Surface>& frames)
{
    std::vector<Bin> bins(std::size_t(1) << (3 * bin_bits));
    for (const Surface& frame : frames) {
        // Pending drawing must reach the pixel memory before it is read directly.
        cairo_surface_flush(frame.get());
        const unsigned char* data = cairo_image_surface_get_data(frame.get());
        const int stride = cairo_image_surface_get_stride(frame.get());
        for (int y = 0; y < canvas_height(frame); ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
            for (int x = 0; x < canvas_width(frame); ++x) {
                const std::uint32_t px = row[x];
                const std::array<int, 3> c{int((px >> 16) & 0xFF), int((px >> 8) & 0xFF), int(px & 0xFF)};
                // The three 6-bit levels are packed into an 18-bit index. For 0x2D8CF0 the
                // channels 45, 140 and 240 become 11, 35 and 60, giving 11 * 4096 + 35 * 64 + 60 =
                // 47356.
                const std::size_t key = (std::size_t(c[0] >> bin_shift) << (2 * bin_bits)) |
                                        (std::size_t(c[1] >> bin_shift) << bin_bits) | std::size_t(c[2] >> bin_shift);
                Bin& bin = bins[key];
                for (int i = 0; i < 3; ++i) {
                    bin.level[i] = c[i] >> bin_shift;
                    bin.sum[i] += std::uint64_t(c[i]);
                }
                ++bin.count;
            }
        }
    }
    // Dropping empty bins guarantees that every box holds at least one pixel, which the division
    // in mean_colour relies on.
    bins.erase(std::remove_if(bins.begin(), bins.end(), [](const Bin& b) { return b.count == 0; }), bins.end());
    return bins;
}

// Returns the channel with the largest spread of levels and puts that spread in `range`. Ties go
// to the earlier channel, in the order red, green, blue. The box must not be empty.
int widest_channel(const std::vector<Bin>& bins, const Box& box, int& range)
{
    std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
    for (std::size_t i = box.begin; i < box.end; ++i)
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], bins[i].level[c]);
            hi[c] = std::max(hi[c], bins[i].level[c]);
        }
    int channel = 0;
    for (int c = 1; c < 3; ++c)
        if (hi[c] - lo[c] > hi[channel] - lo[channel])
            channel = c;
    range = hi[channel] - lo[channel];
    return channel;
}

std::uint64_t population(const std::vector<Bin>& bins, const Box& box)
{
    std::uint64_t n = 0;
    for (std::size_t i = box.begin; i < box.end; ++i)
        n += bins[i].count;
    return n;
}

// The box whose split helps most: wide boxes first, weighted gently by how
// many pixels they hold so that rare highlight colours still get entries.
std::size_t box_to_split(const std::vector<Bin>& bins, const std::vector<Box>& boxes)
{
    // The size of the list stands for "nothing left to split", the result when every box is down
    // to a single bin.
    std::size_t best = boxes.size();
    double best_score = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (boxes[i].end - boxes[i].begin < 2)
            continue;
        int range = 0;
        widest_channel(bins, boxes[i], range);
        // The square root dampens the pixel count: a range of 20 with 400 pixels scores 400, the
        // same as a range of 4 with 10000 pixels.
        const double score = double(range) * std::sqrt(double(population(bins, boxes[i])));
        if (score > best_score) {
            best_score = score;
            best = i;
        }
    }
    return best;
}

// Splits at the population median along the widest channel; both halves
// keep at least one bin.
Box split(std::vector<Bin>& bins, Box& box)
{
    int range = 0;
    const int channel = widest_channel(bins, box, range);
    std::sort(bins.begin() + std::ptrdiff_t(box.begin), bins.begin() + std::ptrdiff_t(box.end),
              [channel](const Bin& a, const Bin& b) { return a.level[channel] < b.level[channel]; });
    const std::uint64_t half = population(bins, box) / 2;
    std::uint64_t seen = 0;
    std::size_t cut = box.begin + 1;
    // Stopping before the last bin leaves at least one for the upper half. With counts 10, 50, 20,
    // 20 the target is 50, reached after the second bin, so the lower half keeps 60 pixels and the
    // upper gets 40.
    for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
        seen += bins[i].count;
        cut = i + 1;
        if (seen >= half)
            break;
    }
    Box upper{cut, box.end};
    box.end = cut;
    return upper;
}

Rgb mean_colour(const std::vector<Bin>& bins, const Box& box)
{
    std::array<std::uint64_t, 3> sum{};
    std::uint64_t n = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) {
        for (int c = 0; c < 3; ++c)
            sum[c] += bins[i].sum[c];
        n += bins[i].count;
    }
    Rgb colour{};
    // Adding n / 2 rounds to nearest: a sum of 301 over 2 pixels gives 151 instead of 150.
    for (int c = 0; c < 3; ++c)
        colour[c] = std::uint8_t((sum[c] + n / 2) / n);
    return colour;
}

// Each threshold from 0 to 63 occurs once, so the dither offsets average to zero over a full 8 by
// 8 tile.
constexpr int bayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

} // namespace

// Yields fewer than `max_colours` entries when the frames hold fewer distinct bins, and an empty
// palette when there are no pixels.
std::vector<Rgb> median_cut_palette(const std::vector<Surface>& frames, int max_colours)
{
    std::vector<Bin> bins = histogram(frames);
    std::vector<Rgb> palette;
    if (bins.empty())
        return palette;
    std::vector<Box> boxes{Box{0, bins.size()}};
    while (int(boxes.size()) < max_colours) {
        const std::size_t i = box_to_split(bins, boxes);
        if (i == boxes.size())
            break;
        // split shrinks boxes[i] in place and returns the upper half by value, so its reference is
        // no longer in use when push_back reallocates.
        boxes.push_back(split(bins, boxes[i]));
    }
    for (const Box& box : boxes)
        palette.push_back(mean_colour(bins, box));
    return palette;
}

// The cache has one 16-bit slot for every 24-bit colour, 32 MiB in total, with -1 meaning not yet
// looked up. Sharing one mapper between frames therefore saves repeated searches.
PaletteMapper::PaletteMapper(std::vector<Rgb> palette, double dither)
    : palette_(std::move(palette)), dither_(dither), cache_(std::size_t(1) << 24, -1)
{
}

// `rgb` indexes the cache directly and must stay below 2^24. Indices are returned in a byte, so
// the palette may hold at most 256 entries. On equal distances the earlier entry wins.
std::uint8_t PaletteMapper::nearest(std::uint32_t rgb)
{
    std::int16_t& known = cache_[rgb];
    if (known >= 0)
        return std::uint8_t(known);
    const int r = int(rgb >> 16), g = int((rgb >> 8) & 0xFF), b = int(rgb & 0xFF);
    int best = 0;
    int best_distance = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < palette_.size(); ++i) {
        const int dr = r - palette_[i][0], dg = g - palette_[i][1], db = b - palette_[i][2];
        // Green weighs most and blue least, as the eye sees differences.
        const int distance = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (distance < best_distance) {
            best_distance = distance;
            best = int(i);
        }
    }
    known = std::int16_t(best);
    return std::uint8_t(best);
}

std::vector<std::uint8_t> PaletteMapper::map(const Surface& frame)
{
    cairo_surface_flush(frame.get());
    const int width = canvas_width(frame), height = canvas_height(frame);
    const unsigned char* data = cairo_image_surface_get_data(frame.get());
    const int stride = cairo_image_surface_get_stride(frame.get());
    std::vector<std::uint8_t> indices(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < width; ++x) {
            // The offset depends only on pixel position, so unchanged areas dither identically in
            // every frame and do not flicker. With a strength of 8 it runs from about -3.9 to +3.9
            // levels.
            const double offset = ((bayer8[y & 7][x & 7] + 0.5) / 64.0 - 0.5) * dither_;
            std::uint32_t rgb = 0;
            for (int shift = 16; shift >= 0; shift -= 8) {
                const double level = double((row[x] >> shift) & 0xFF) + offset;
                // Clamping keeps a dithered level within its own byte; 253 + 3.9 would otherwise
                // round to 257 and spill into the neighbouring channel.
                rgb = (rgb << 8) | std::uint32_t(std::clamp(std::lround(level), 0L, 255L));
            }
            indices[std::size_t(y) * std::size_t(width) + std::size_t(x)] = nearest(rgb);
        }
    }
    return indices;
}

} // namespace art

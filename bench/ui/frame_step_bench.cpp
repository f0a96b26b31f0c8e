// The cost of one frame step of the main window's background, written
// straight into a window picture of its size under a picture of what lies
// above it, as the window's layer does: the decoder's work alone, frame
// after frame, with the caches emptied in between (the window sleeps 40 ms
// between two steps and other programs run meanwhile).
//
//   frame_step_bench [--rounds N] [--warm]
//
// --warm leaves the caches as the last step left them.
#include "kit/gif_decoder.h"
#include "kit/gif_file.h"
#include "kit/paint_layer.h"
#include "kit/resource_store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t kBackground = 245;

// Reads and writes a buffer larger than the last-level cache share a
// sleeping window keeps.
void empty_caches(std::vector<std::uint8_t>& spill)
{
    for (std::size_t i = 0; i < spill.size(); i += 64)
        spill[i] = static_cast<std::uint8_t>(spill[i] + 1);
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    bool warm = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--warm")
            warm = true;
        else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--warm]\n", argv[0]);
            return 2;
        }
    }
    std::span<const std::uint8_t> bytes = kit::ResourceStore::instance().find(kBackground, L"GIF");
    kit::GifFile file;
    if (bytes.empty() || !kit::read_gif(bytes, file)) {
        std::fprintf(stderr, "the background GIF is not among the resources\n");
        return 1;
    }
    kit::GifDecoder decoder(bytes, file);
    std::size_t frames = file.frames.size();
    auto decode_start = std::chrono::steady_clock::now();
    decoder.picture(frames - 1);
    double decode_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - decode_start).count();

    // A window of the picture's size; a fifth of it lies under other controls.
    int width = file.width, height = file.height;
    std::vector<std::uint32_t> window(static_cast<std::size_t>(width) * height, 0xff000000u);
    std::vector<std::uint32_t> above(window.size(), 0);
    std::size_t words = (static_cast<std::size_t>(width) + 63) / 64;
    std::vector<std::uint64_t> covered(words * height, 0);
    for (int y = height * 2 / 3; y < height * 2 / 3 + height / 5; ++y)
        for (int x = 0; x < width; ++x) {
            above[static_cast<std::size_t>(y) * width + x] = 0x80402010u;
            covered[static_cast<std::size_t>(y) * words + x / 64] |= std::uint64_t{1} << (x % 64);
        }
    kit::Rect band{0, 0, width, height};
    kit::LayerCanvas canvas;
    canvas.pixels = window.data();
    canvas.stride = static_cast<std::size_t>(width);
    canvas.above = above.data();
    canvas.above_stride = static_cast<std::size_t>(width);
    canvas.covered = covered.data();
    canvas.covered_words = words;
    canvas.bands = std::span<const kit::Rect>(&band, 1);

    std::vector<std::uint8_t> spill(warm ? 0 : std::size_t{48} << 20);
    std::vector<double> steps;
    for (int round = 0; round < rounds; ++round)
        for (std::size_t from = 0; from < frames; ++from) {
            empty_caches(spill);
            auto start = std::chrono::steady_clock::now();
            if (!decoder.write_next(from, canvas, kit::Point{0, 0}, band)) {
                std::fprintf(stderr, "frame %zu is not kept as a change\n", (from + 1) % frames);
                continue;
            }
            steps.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
    if (steps.empty())
        return 1;
    std::sort(steps.begin(), steps.end());
    std::printf("background %dx%d, %zu frames: decoded in %.1f ms\n", width, height, frames, decode_ms);
    std::printf("a frame step written into the window, caches %s: median %.0f us, quartiles %.0f-%.0f us, over %zu "
                "steps\n",
                warm ? "warm" : "emptied before each", steps[steps.size() / 2], steps[steps.size() / 4],
                steps[steps.size() * 3 / 4], steps.size());
    return 0;
}

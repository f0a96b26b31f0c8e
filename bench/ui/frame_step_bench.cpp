// The cost of one frame step of the main window's background, written
// straight into a window picture of its size under a picture of what lies
// above it, as the window's layer does: the decoder's work alone, frame
// after frame, with the caches emptied in between (the window sleeps 40 ms
// between two steps and other programs run meanwhile).
//
//   frame_step_bench [--rounds N] [--warm] [--giflib]
//
// --warm leaves the caches as the last step left them; --giflib decodes the
// GIF at run time in place of showing the frames decoded when the program
// was built.
#include "kit/gif_decoder.h"
#include "kit/gif_file.h"
#include "kit/gif_frames_blob.h"
#include "kit/paint_layer.h"
#include "kit/resource_store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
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
    bool warm = false, giflib = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--warm")
            warm = true;
        else if (arg == "--giflib")
            giflib = true;
        else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--warm] [--giflib]\n", argv[0]);
            return 2;
        }
    }
    kit::ResourceStore& store = kit::ResourceStore::instance();
    std::span<const std::uint8_t> bytes = store.find_lasting(kBackground, L"GIF");
    kit::GifFile file;
    kit::GifFrames cooked;
    bool built = !giflib && kit::read_gif_frames_blob(store.find_lasting(kBackground, L"GIFFRAMES"), bytes, file, cooked);
    if (!built && (bytes.empty() || !kit::read_gif(bytes, file))) {
        std::fprintf(stderr, "the background GIF is not among the resources\n");
        return 1;
    }
    std::unique_ptr<kit::GifDecoder> made =
        built ? std::make_unique<kit::GifDecoder>(file, std::move(cooked)) : std::make_unique<kit::GifDecoder>(bytes, file);
    kit::GifDecoder& decoder = *made;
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
    std::printf("background %dx%d, %zu frames %s: ready in %.1f ms\n", width, height, frames,
                built ? "decoded when the program was built" : "decoded by giflib", decode_ms);
    std::printf("a frame step written into the window, caches %s: median %.0f us, quartiles %.0f-%.0f us, over %zu "
                "steps\n",
                warm ? "warm" : "emptied before each", steps[steps.size() / 2], steps[steps.size() / 4],
                steps[steps.size() * 3 / 4], steps.size());
    return 0;
}

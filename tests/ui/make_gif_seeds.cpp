// Writes starting inputs for the GIF fuzzer into the folder given: small
// animations with loop counts, delays, transparency, disposal, partial and
// interlaced frames, so the fuzzer starts from real GIF structure.
#include "gif_fixture.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool write(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s corpus-folder\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = write(folder + "/solid", uitest::solid_frames_gif(6, 4, {0xff0000, 0x00ff00, 0x0000ff}, {4, 0}, 2));

    uitest::GifSpec layered;
    layered.width = layered.height = 4;
    layered.palette = {0xff0000, 0x00ff00, 0x0000ff, 0x000000};
    layered.loop_count = 0;
    layered.frames.push_back({0, 0, 0, 0, {0}, 4});
    layered.frames.push_back({1, 1, 2, 2, {3, 1, 1, 1}, 4, 3, 2});
    layered.frames.push_back({0, 0, 2, 2, {2, 2, 1, 1}, 7, -1, 3});
    uitest::GifFrameSpec interlaced{0, 0, 0, 0, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}, 4};
    interlaced.interlaced = true;
    layered.frames.push_back(interlaced);
    ok &= write(folder + "/layered", uitest::make_gif(layered));
    return ok ? 0 : 1;
}

// Build tool: decodes a GIF through the kit's decoder (giflib) and writes
// its frames as a block of kit/gif_frames_blob.h, to be compiled into the
// program beside the GIF.
//
//   gif_frames_cook <in.gif> <out.frames>
//
// A GIF whose frames a decoder would not keep in the compact form (frames
// with transparent pixels left after composing, or that break off) gets an
// empty output: the program then decodes it when it runs, as any GIF. A
// GIF that does not read at all, or a block that does not read back, fails
// the build.
#include "kit/gif_frames_blob.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool read_file(const char* path, std::vector<std::uint8_t>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Written under a temporary name and renamed, so that an interrupted build
// leaves no half-written block behind.
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush())
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <in.gif> <out.frames>\n", argv[0]);
        return 2;
    }
    std::vector<std::uint8_t> gif;
    if (!read_file(argv[1], gif)) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    kit::GifFile file;
    if (!kit::read_gif(gif, file)) {
        std::fprintf(stderr, "%s: %s is not a readable GIF\n", argv[0], argv[1]);
        return 1;
    }
    std::vector<std::uint8_t> blob;
    if (!kit::write_gif_frames_blob(gif, blob)) {
        std::fprintf(stderr, "%s: %s keeps frames that are not opaque palette frames; decoded at run time\n",
                     argv[0], argv[1]);
    } else {
        kit::GifFile read_file;
        kit::GifFrames frames;
        if (!kit::read_gif_frames_blob(blob, gif, read_file, frames)) {
            std::fprintf(stderr, "%s: the frames written for %s do not read back\n", argv[0], argv[1]);
            return 1;
        }
    }
    if (!write_file(argv[2], blob)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}

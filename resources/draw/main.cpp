// qu_draw_art OUTPUT_FOLDER
//
// Draws every picture of the tool's windows from nothing but code and the
// packaged CJK font, and writes them into OUTPUT_FOLDER named by resource
// number. The output is deterministic for a given set of library versions.

#include "resources/draw/catalog.h"
#include "resources/draw/gif_writer.h"
#include "resources/draw/label.h"

#include <cstdio>
#include <string>

namespace {

bool write_pngs(const std::string& folder)
{
    for (const art::PngArt& art : art::png_catalog()) {
        art::Surface canvas = art.draw(art.width, art.height);
        std::string error = "cannot allocate " + art.file;
        if (!canvas || !art::write_png(canvas, folder + "/" + art.file, error)) {
            std::fprintf(stderr, "qu_draw_art: %s\n", error.c_str());
            return false;
        }
        std::printf("%-18s %4d x %-4d\n", art.file.c_str(), art.width, art.height);
    }
    return true;
}

bool write_gifs(const std::string& folder)
{
    for (const art::GifArt& art : art::gif_catalog()) {
        const std::vector<art::Surface> frames = art.draw();
        for (const std::string& file : art.files) {
            std::string error = "cannot allocate the frames of " + file;
            if (frames.empty() || !art::write_animated_gif(folder + "/" + file, frames, art::GifTiming{}, art.dither, error)) {
                std::fprintf(stderr, "qu_draw_art: %s\n", error.c_str());
                return false;
            }
            std::printf("%-18s %4d x %-4d %zu frames\n", file.c_str(), art::canvas_width(frames.front()),
                        art::canvas_height(frames.front()), frames.size());
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: qu_draw_art OUTPUT_FOLDER\n");
        return 2;
    }
    std::string error;
    if (!art::label_face_installed(error)) {
        std::fprintf(stderr, "qu_draw_art: %s\n", error.c_str());
        return 1;
    }
    const std::string folder = argv[1];
    return write_pngs(folder) && write_gifs(folder) ? 0 : 1;
}

#pragma once

// Every picture the layouts name, by the file name of its resource number.

#include "resources/draw/canvas.h"

#include <functional>
#include <string>
#include <vector>

namespace art {

struct PngArt {
    std::string file;
    int width;
    int height;
    std::function<Surface(int width, int height)> draw;
};

struct GifArt {
    std::vector<std::string> files; // resources with the same content
    std::function<std::vector<Surface>()> draw;
    double dither;                  // ordered-dither strength, colour levels
};

std::vector<PngArt> png_catalog();
std::vector<GifArt> gif_catalog();

} // namespace art

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Pictures of the screen of $DISPLAY (an Xvfb display of the test's own).
namespace uitest {

// A rectangle of the screen as 0xRRGGBB pixels, row by row.
struct ScreenShot {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    bool save_png(const std::string& path) const;
};

// Reads the screen of $DISPLAY; empty when it cannot.
ScreenShot grab_screen(int left, int top, int width, int height);

} // namespace uitest

#pragma once

#include "child_process.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// An Xvfb server of the test's own on a display number it picks itself
// (-displayfd), off the network; $DISPLAY points at it while it lives.
// Test thread only.
namespace uitest {

class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool ok() const { return !name_.empty(); }
    const std::string& name() const { return name_; }

private:
    std::optional<testsupport::ChildProcess> server_;
    std::string name_;
    std::optional<std::string> old_display_;
};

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

#pragma once

// Reads an animated GIF with giflib into what the artwork tests look at:
// the stored frame records and the composed pictures. Test thread only.

#include <cstdint>
#include <string>
#include <vector>

namespace arttest {

struct GifFrameRecord {
    int left = 0, top = 0, width = 0, height = 0;
    int delay_hundredths = -1; // -1: no graphic control block
    int transparent_index = -1;
};

struct GifFile {
    int width = 0, height = 0;
    int loop_count = -1; // -1: no NETSCAPE2.0 block
    std::vector<GifFrameRecord> records;
    // One picture per frame, 0xRRGGBB per pixel, each frame drawn over the
    // picture before it as a viewer does.
    std::vector<std::vector<std::uint32_t>> pictures;
};

// False with a reason in `error` when giflib cannot read the file.
bool read_gif(const std::string& path, GifFile& gif, std::string& error);

} // namespace arttest

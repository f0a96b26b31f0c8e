#pragma once

#include <string>

// One entry of a layout's font table. `size` is the text height in pixels.
namespace kit {

struct FontSpec {
    std::wstring face = L"微软雅黑";
    int size = 12;
    bool bold = false;
    bool underline = false;
    bool italic = false;
    friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

} // namespace kit

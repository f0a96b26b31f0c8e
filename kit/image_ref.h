#pragma once

#include "kit/geometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// An image reference as layouts write it: either a bare resource number or
// file name ("245"), or quoted fields:
//   file='245' restype='PNG' dest='0,3,16,19' source='0,0,16,16' corner='4,4,4,4'
// "file" (or "res") names a resource by number, or a file in the resource
// folder by name; "restype" is the resource type (PNG when not given);
// "dest" places the image inside the control (relative to its corner)
// instead of stretching it over the control; "source" picks a part of the
// image; "corner" keeps that many pixels of each edge unscaled.
namespace kit {

struct ImageRef {
    std::wstring file;          // resource number or file name
    std::wstring type = L"PNG";
    std::optional<Rect> dest;   // relative to the control's corner
    std::optional<Rect> source;
    Margins corner;

    // The resource id when `file` is a number in 0..65535.
    std::optional<std::uint16_t> resource_id() const;
    friend bool operator==(const ImageRef&, const ImageRef&) = default;
};

// Parses a reference. On failure returns nothing and sets `error` to a short
// description of what is wrong (Chinese text, ready to show).
std::optional<ImageRef> parse_image_ref(std::wstring_view text, std::wstring& error);

// Stores `text` in `field` when it is a readable image reference; false
// (and `field` unchanged) otherwise.
bool assign_image_ref(std::wstring& field, std::wstring_view text);

} // namespace kit

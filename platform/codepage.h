#pragma once

#include <string>
#include <string_view>

namespace platform {

// The two narrow encodings the system meets.
enum class Charset {
    Gbk,  // Windows code page 936
    Utf8,
};

// Converts narrow bytes to a wide string. Invalid byte sequences become
// U+FFFD and conversion goes on; empty input gives an empty result.
// Reentrant: may be called from any thread.
std::wstring decode(std::string_view bytes, Charset charset);

// Converts a wide string to narrow bytes. Characters the charset cannot hold
// become '?' (GBK) or U+FFFD (UTF-8). Reentrant.
std::string encode(std::wstring_view text, Charset charset);

} // namespace platform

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

// Like encode(), but different texts always give different bytes, for a
// name that must tell texts apart. A character the charset holds (and reads
// back as itself) gives its usual bytes, so a text that encodes fully is
// unchanged. Any other character is marked by the byte 0xFF, which neither
// charset ever writes: the escape of a path byte (U+DC80..U+DCFF, see
// escaped_utf8.h) becomes 0xFF and that byte; anything else 0xFF, 0x00 and
// its four bytes, most significant first. Reentrant.
std::string encode_distinct(std::wstring_view text, Charset charset);

} // namespace platform

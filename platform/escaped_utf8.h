#pragma once

#include <string>
#include <string_view>

// UTF-8 that carries any bytes: file names on Linux are bytes, not text.
// Bytes that do not form valid UTF-8 decode to the unpaired surrogates
// U+DC80..U+DCFF (one per byte, as "surrogateescape" does) and encode back
// to the same bytes, so every byte string survives the round trip exactly.
namespace platform {

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF);
// every other byte becomes its escape.
std::wstring decode_escaped_utf8(std::string_view bytes);

// The inverse: escapes become their bytes again. Other characters that are
// not Unicode scalar values (unpaired surrogates outside the escape range,
// values above U+10FFFF) become U+FFFD, never a raw byte.
std::string encode_escaped_utf8(std::wstring_view text);

} // namespace platform

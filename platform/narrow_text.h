#pragma once

#include <string>
#include <string_view>

// Narrow strings come in two fixed encodings, code page 936 (GBK) and
// UTF-8. Each has its own type so that a text of one cannot be passed where
// the other is expected.
namespace platform {

struct GbkTraits : std::char_traits<char> {};
struct Utf8Traits : std::char_traits<char> {};

using GbkString = std::basic_string<char, GbkTraits>;
using Utf8String = std::basic_string<char, Utf8Traits>;

// The raw bytes of a narrow string, whatever its encoding.
template <class Traits>
std::string_view bytes_of(const std::basic_string<char, Traits>& s)
{
    return std::string_view(s.data(), s.size());
}

// Conversions between wide strings and the two narrow encodings. The source
// is converted over its full stored length; the result ends at its first
// zero character. Invalid input is replaced, never reported. Reentrant.
std::wstring gbk_to_wide(const GbkString& text);
GbkString wide_to_gbk(const std::wstring& text);
std::wstring utf8_to_wide(const Utf8String& text);
Utf8String wide_to_utf8(const std::wstring& text);

} // namespace platform

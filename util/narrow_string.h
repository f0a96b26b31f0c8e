#pragma once

#include <string>
#include <string_view>

namespace util {

// Narrow strings come in two fixed encodings. Each has its own type so that
// a code-page-936 text cannot be passed where UTF-8 is expected, or back.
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

} // namespace util

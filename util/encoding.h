#pragma once

#include "util/narrow_string.h"

#include <string>

// Conversions between wide strings and the two narrow encodings. The source
// is converted over its full stored length; the result ends at its first
// zero character. Invalid input is replaced, never reported. Reentrant.
namespace util {

std::wstring gbk_to_wide(const GbkString& text);
GbkString wide_to_gbk(const std::wstring& text);
std::wstring utf8_to_wide(const Utf8String& text);
Utf8String wide_to_utf8(const std::wstring& text);

} // namespace util

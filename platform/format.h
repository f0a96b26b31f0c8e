#pragma once

#include <cstdarg>
#include <string>

namespace platform {

// printf-style formatting into a wide string of any length. glibc reads
// "%s" as a narrow string: wide arguments need "%ls".
// The format is a pointer rather than a string object because va_start on a
// class-typed parameter is only conditionally supported.
std::wstring format_wide(const wchar_t* format, ...);
std::wstring format_wide_v(const wchar_t* format, va_list args);

} // namespace platform

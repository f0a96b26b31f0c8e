#pragma once

#include <cstddef>

// printf-style formatting into a caller's fixed buffer that takes no lock and
// allocates nothing, so the crash handling can use it inside a signal
// handler. Understands only what the crash reporter's formats use: %s, %d
// with an optional zero-padded width (%04d), and %%.
namespace crash {

// Writes the formatted text into `buffer` (`size` bytes), always
// zero-terminated. False when it had to be cut or the format is not
// understood.
bool format_fixed(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

} // namespace crash

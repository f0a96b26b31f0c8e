#pragma once

#include <cstddef>
#include <cstdint>

namespace testsupport {

// The bytes the test server sends for a large file: byte i is i mod 251
// (a prime, so a chunk landing at a wrong power-of-two offset shows), and
// a download can be checked without keeping a copy.
constexpr unsigned kTestPatternPeriod = 251;

inline char test_pattern_byte(uint64_t offset)
{
    return static_cast<char>(offset % kTestPatternPeriod);
}

inline void fill_test_pattern(char* target, uint64_t offset, size_t count)
{
    unsigned value = static_cast<unsigned>(offset % kTestPatternPeriod);
    for (size_t i = 0; i < count; ++i) {
        target[i] = static_cast<char>(value);
        if (++value == kTestPatternPeriod)
            value = 0;
    }
}

} // namespace testsupport

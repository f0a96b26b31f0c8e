#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string_view>

namespace relays {

// A log to a stream that writes at most `lines_per_second` lines in each
// second and then one line saying how many it left out, so a flood of bad
// clients cannot flood the log. Single-threaded.
class BoundedLog {
public:
    BoundedLog(std::FILE* stream, size_t lines_per_second) : stream_(stream), limit_(lines_per_second) {}

    void write(std::string_view line);

private:
    std::FILE* stream_;
    size_t limit_;
    std::chrono::steady_clock::time_point window_start_{};
    size_t written_ = 0;
    size_t dropped_ = 0;
};

} // namespace relays

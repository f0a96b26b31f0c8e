#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace relays {

// "<UTC time> <line>\n": a log line as the relay server writes it.
std::string stamped_log_line(std::string_view line);

// A log that writes at most `lines_per_second` lines in each second and
// then one line saying how many it left out, so a flood of bad clients
// cannot flood the log. Single-threaded.
class BoundedLog {
public:
    // Passes each line it keeps (without a line end) to `sink`.
    using Sink = std::function<void(std::string_view)>;

    BoundedLog(Sink sink, size_t lines_per_second) : sink_(std::move(sink)), limit_(lines_per_second) {}
    // Writes each line it keeps to `stream`, stamped, and flushes it.
    BoundedLog(std::FILE* stream, size_t lines_per_second);

    void write(std::string_view line);

private:
    Sink sink_;
    size_t limit_;
    std::chrono::steady_clock::time_point window_start_{};
    size_t written_ = 0;
    size_t dropped_ = 0;
};

} // namespace relays

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The header fields of an HTTP answer that a download picking up where an
// earlier one stopped depends on, collected line by line as libcurl hands
// them over. A new status line starts afresh, so a proxy's CONNECT answer
// or an interim 100 never mixes with the server's own. Pure; one thread.
namespace util {

struct ContentRange {
    uint64_t first = 0;
    uint64_t last = 0;
    std::optional<uint64_t> total;  // "*" gives none
};

struct AnswerHeaders {
    long status = 0;
    std::string etag;           // as sent, quotes and W/ included
    std::string last_modified;
    std::optional<uint64_t> content_length;
    std::optional<ContentRange> content_range;

    // Takes one header line (its CR LF may be there or not). Lines that do
    // not parse leave the fields as they were.
    void take_line(std::string_view line);
};

// "bytes <first>-<last>/<total or *>", nothing when it does not parse or
// the range runs backwards.
std::optional<ContentRange> parse_content_range(std::string_view value);

} // namespace util

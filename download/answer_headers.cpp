/*
 * Parses header lines one at a time: a status line clears everything gathered so far, a known
 * field overwrites its own entry and other lines change nothing. Lengths, range positions and the
 * status code go through one strict helper, so a malformed number ends as no value rather than as
 * a partial one.
 */
#include "download/answer_headers.h"

#include <charconv>

namespace util {
namespace {

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Folds only `a`, and only ASCII letters, so `b` must be given in lower case.
bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i])
            return false;
    }
    return true;
}

// A whole decimal number, nothing for anything else (signs, blanks, overflow).
std::optional<uint64_t> number(std::string_view text)
{
    uint64_t value = 0;
    if (text.empty())
        return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first non-digit: "12a" yields 12 with `end` at the 'a',
    // which only the second test rejects.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<ContentRange> parse_content_range(std::string_view value)
{
    value = trimmed(value);
    if (value.substr(0, 6) != "bytes ")
        return std::nullopt;
    value.remove_prefix(6);
    const size_t dash = value.find('-');
    const size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    ContentRange range;
    // For "0-99/200" the dash is at 1 and the slash at 4, so `last` is the two characters from
    // position 2, "99".
    auto first = number(value.substr(0, dash));
    auto last = number(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    range.first = *first;
    range.last = *last;
    const std::string_view total = value.substr(slash + 1);
    if (total != "*") {
        range.total = number(total);
        // Positions count from 0, so a range ending at 99 needs a total of at least 100.
        if (!range.total || *range.total <= range.last)
            return std::nullopt;
    }
    return range;
}

void AnswerHeaders::take_line(std::string_view line)
{
    line = trimmed(line);
    if (line.substr(0, 5) == "HTTP/") {
        *this = AnswerHeaders();
        const size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            // "HTTP/1.1 206 Partial Content" has its first space at 8, which gives "206". A
            // shorter code leaves status at the 0 just set.
            std::string_view code = line.substr(space + 1, 3);
            if (auto value = number(code); value && code.size() == 3)
                status = static_cast<long>(*value);
        }
        return;
    }
    // The first colon splits the line, so the colons in a Last-Modified time stay in the value.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    const std::string_view name = trimmed(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (same_name(name, "etag"))
        etag = value;
    else if (same_name(name, "last-modified"))
        last_modified = value;
    else if (same_name(name, "content-length"))
        content_length = number(value);
    else if (same_name(name, "content-range"))
        content_range = parse_content_range(value);
}

} // namespace util

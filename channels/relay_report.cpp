/*
 * Turns a report's text into a kind and a number in two steps: the key picks the kind, then the
 * lenient decimal reader takes the value. That reader has no error result, so a recognised key
 * with an unreadable value still yields its kind, with value 0.
 */
#include "channels/relay_report.h"

#include "util/split.h"

#include <string>
#include <vector>

namespace channels {
namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

int32_t read_decimal(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // One past INT32_MAX is enough to know the value is out of range.
    constexpr int64_t kCeiling = int64_t{INT32_MAX} + 1;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping on every digit keeps the next multiplication by ten far inside 64 bits, however
        // long the digit run is.
        if (value > kCeiling)
            value = kCeiling;
    }
    // The ceiling 2147483648 negates exactly to the smallest 32-bit value, so only the positive
    // side needs a further clamp.
    if (negative)
        return static_cast<int32_t>(-value);
    return static_cast<int32_t>(value > INT32_MAX ? int64_t{INT32_MAX} : value);
}

GreenReport parse_green_report(std::string_view report)
{
    std::vector<std::string> parts;
    util::split(report, ":", parts);
    // A key without a value, such as "qxsocks" alone, counts as unrecognised.
    if (parts.size() < 2)
        return {};
    const std::string& key = parts[0];
    if (key == "qxsocks")
        return {GreenReport::kPort, read_decimal(parts[1])};
    if (key == "qxsocks-threadid")
        return {GreenReport::kQuitThread, read_decimal(parts[1])};
    return {};
}

} // namespace channels

#pragma once

#include <cstdint>
#include <string_view>

// Reading the green relay's reports: ASCII "key:value" texts.
namespace channels {

// What a green report says.
struct GreenReport {
    enum Kind { kUnrecognised, kPort, kQuitThread } kind = kUnrecognised;
    int32_t value = 0;  // the value read as a decimal integer
};

// Splits the report at ':' (runs of colons count as one) and recognises the
// keys "qxsocks" and "qxsocks-threadid", compared byte for byte. Bytes after
// the value's digits, a counted terminating zero among them, are ignored.
GreenReport parse_green_report(std::string_view report);

// The value of a text read as a decimal integer: leading white space and a
// sign allowed, reading stops at the first non-digit, no digits give 0, and
// a value beyond the 32-bit range gives the nearest 32-bit value.
int32_t read_decimal(std::string_view text);

} // namespace channels

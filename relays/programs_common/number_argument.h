#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Whole-text number parsing for the programs' command lines: no blanks, no
// sign, nothing after the digits.
namespace relays::programs {

// `text` in `base` (10 or 16; "0x" is allowed before hex digits) when it
// is a number from `low` to `high`.
std::optional<uint64_t> number_argument(std::string_view text, int base, uint64_t low, uint64_t high);

} // namespace relays::programs

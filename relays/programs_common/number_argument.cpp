/*
 * Turns one command-line word into a bounded unsigned number, or into nothing when it does not
 * fit.
 */
#include "relays/programs_common/number_argument.h"

#include <charconv>

namespace relays::programs {

std::optional<uint64_t> number_argument(std::string_view text, int base, uint64_t low, uint64_t high)
{
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X")))
        text.remove_prefix(2);
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars() stops at the first foreign character, so "12x" leaves end short of the text.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace relays::programs

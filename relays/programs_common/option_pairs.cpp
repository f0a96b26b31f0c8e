/*
 * Walks argv two words at a time and checks each option before its value is taken; the first
 * problem ends the reading.
 */
#include "relays/programs_common/option_pairs.h"

#include <algorithm>

namespace relays::programs {

std::optional<OptionPairs> read_option_pairs(int argc, const char* const* argv,
                                             std::span<const std::string_view> known, std::string& error)
{
    OptionPairs values;
    // i stands on an option each time: with argc 4, i = 3 has no word after it and is refused as
    // lacking its value.
    for (int i = 1; i < argc; i += 2) {
        std::string_view option = argv[i];
        if (std::find(known.begin(), known.end(), option) == known.end()) {
            error = "unknown option (argument " + std::to_string(i) + ")";
            return std::nullopt;
        }
        if (i + 1 >= argc) {
            error = "option " + std::string(option) + " needs a value";
            return std::nullopt;
        }
        if (!values.emplace(option, argv[i + 1]).second) {
            error = "option " + std::string(option) + " given twice";
            return std::nullopt;
        }
    }
    return values;
}

} // namespace relays::programs

#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace relays::programs {

using OptionPairs = std::map<std::string_view, std::string_view>;

// The command line after the program's name as option/value pairs: each
// option one of `known`, given at most once, followed by its value. Empty
// with `error` set otherwise. An unknown option is named by its place only:
// after a missing value a password may stand where an option should.
// The views point into `argv`.
std::optional<OptionPairs> read_option_pairs(int argc, const char* const* argv,
                                             std::span<const std::string_view> known, std::string& error);

} // namespace relays::programs

/*
 * Turns the command line into an EnhancedArguments in two stages: read_option_pairs() matches argv
 * against the known names, then the values are checked here. The struct is filled only after the
 * checks have passed, and the first failure ends the parse with its message.
 */
#include "relays/programs_common/enhanced_arguments.h"

#include "relays/programs_common/number_argument.h"
#include "relays/programs_common/option_pairs.h"

#include <map>
#include <string_view>

namespace relays::programs {

std::optional<EnhancedArguments> parse_enhanced_arguments(int argc, const char* const* argv, std::string& error)
{
    constexpr std::string_view kKnownOptions[] = {"--hwnd", "--log2console", "--parentId", "--logname"};
    std::optional<OptionPairs> read = read_option_pairs(argc, argv, kKnownOptions, error);
    if (!read)
        return std::nullopt;
    OptionPairs& values = *read;

    EnhancedArguments arguments;
    // A missing option and a value out of range both become nullopt, so one test below covers
    // them. The bounds refuse 0 and keep the later casts lossless.
    auto window = values.contains("--hwnd") ? number_argument(values["--hwnd"], 10, 1, INT32_MAX) : std::nullopt;
    auto tool = values.contains("--parentId") ? number_argument(values["--parentId"], 10, 1, INT32_MAX)
                                              : std::nullopt;
    if (!window || !tool || !values.contains("--logname") || values["--logname"].empty()) {
        error = "--hwnd WINDOW, --parentId TOOL_PID and --logname FILE are required";
        return std::nullopt;
    }
    // Optional, off when left out. The match is exact: "TRUE" or "1" is refused.
    std::string_view console = values.contains("--log2console") ? values["--log2console"] : "false";
    if (console != "true" && console != "false") {
        error = "--log2console takes true or false";
        return std::nullopt;
    }
    arguments.window = platform::WindowHandle{static_cast<uint32_t>(*window)};
    arguments.tool_pid = static_cast<pid_t>(*tool);
    arguments.log_to_console = console == "true";
    arguments.log_file = std::string(values["--logname"]);
    return arguments;
}

} // namespace relays::programs

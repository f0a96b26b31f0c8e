#include "relays/programs_common/enhanced_arguments.h"

#include "relays/programs_common/number_argument.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace relays::programs {

std::optional<EnhancedArguments> parse_enhanced_arguments(int argc, const char* const* argv, std::string& error)
{
    constexpr std::string_view kKnownOptions[] = {"--hwnd", "--log2console", "--parentId", "--logname"};
    std::map<std::string_view, std::string_view> values;
    for (int i = 1; i < argc; i += 2) {
        std::string_view option = argv[i];
        if (std::find(std::begin(kKnownOptions), std::end(kKnownOptions), option) == std::end(kKnownOptions)) {
            error = "unknown option " + std::string(option);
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
    EnhancedArguments arguments;
    auto window = values.contains("--hwnd") ? number_argument(values["--hwnd"], 10, 1, INT32_MAX) : std::nullopt;
    auto tool = values.contains("--parentId") ? number_argument(values["--parentId"], 10, 1, INT32_MAX)
                                              : std::nullopt;
    if (!window || !tool || !values.contains("--logname") || values["--logname"].empty()) {
        error = "--hwnd WINDOW, --parentId TOOL_PID and --logname FILE are required";
        return std::nullopt;
    }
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

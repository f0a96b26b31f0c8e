#pragma once

#include "platform/queue/messages.h"

#include <optional>
#include <string>
#include <sys/types.h>

// turbolinkLocal's command line: "--hwnd <decimal window> --log2console
// true|false --parentId <tool pid> --logname <log file>".
namespace relays::programs {

struct EnhancedArguments {
    platform::WindowHandle window{};
    bool log_to_console = false;
    pid_t tool_pid = 0;
    std::string log_file;
};

// Empty with `error` set when an option is missing, unknown, repeated or
// out of range.
std::optional<EnhancedArguments> parse_enhanced_arguments(int argc, const char* const* argv, std::string& error);

} // namespace relays::programs

#pragma once

#include "platform/queue/messages.h"
#include "relays/core/relay_service.h"

#include <optional>
#include <string>
#include <sys/types.h>

// greenlink's command line: "-z 0x<window> [-x KIND -t AUTH -u USER -w
// PASSWORD -i ADDRESS -d PORT] -g <tool pid>", each value one argument.
namespace relays::programs {

struct GreenArguments {
    platform::WindowHandle window{};
    pid_t tool_pid = 0;
    // The proxy to leave through, when the command line names one.
    std::optional<Hop> upstream;
};

// Reads the command line. "-w fd:3" reads the password from descriptor 3
// (and closes it); any other -w value is the password itself. Empty with
// `error` set (a line for the user, never a password in it) when an option
// is missing, unknown, repeated or out of range.
std::optional<GreenArguments> parse_green_arguments(int argc, const char* const* argv, std::string& error);

} // namespace relays::programs

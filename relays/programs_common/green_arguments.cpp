/*
 * Parses the command line into a window, a process id and an optional upstream proxy. The two
 * required numbers are checked first, then the upstream options are counted, and upstream_hop()
 * runs only when the whole group is there. A password descriptor is therefore read only once the
 * rest of the line has proved valid.
 */
#include "relays/programs_common/green_arguments.h"

#include "relays/programs_common/number_argument.h"
#include "relays/programs_common/option_pairs.h"
#include "relays/programs_common/secret_descriptor.h"

#include <string_view>

namespace relays::programs {
namespace {

// The -w value that names descriptor 3 in place of a literal password.
constexpr std::string_view kPasswordFromFd3 = "fd:3";
constexpr int kPasswordDescriptor = 3;

constexpr std::string_view kKnownOptions[] = {"-z", "-g", "-x", "-t", "-u", "-w", "-i", "-d"};
constexpr std::string_view kUpstreamOptions[] = {"-x", "-t", "-u", "-w", "-i", "-d"};

// Builds the proxy hop from its six options. The caller must have made sure that all of them are
// present, since at() is used without a check.
std::optional<Hop> upstream_hop(const OptionPairs& values, std::string& error)
{
    auto kind = number_argument(values.at("-x"), 10, 0, 2);
    auto auth = number_argument(values.at("-t"), 10, 0, 1);
    auto port = number_argument(values.at("-d"), 10, 1, 65535);
    if (!kind || !auth || !port || values.at("-i").empty()) {
        error = "the upstream proxy needs -x 0|1|2, -t 0|1, -i ADDRESS and -d PORT (1-65535)";
        return std::nullopt;
    }
    Hop hop;
    // 0 is SOCKS4 and 1 is SOCKS5; the range check above leaves only 2 for HTTP CONNECT.
    hop.kind = *kind == 0 ? HopKind::socks4 : *kind == 1 ? HopKind::socks5 : HopKind::http_connect;
    hop.host = std::string(values.at("-i"));
    hop.port = static_cast<uint16_t>(*port);
    std::string password;
    // Decided by the exact text, so a literal password "fd:3" cannot be given on the command line.
    // The descriptor is read even with -t 0.
    if (values.at("-w") == kPasswordFromFd3) {
        std::optional<std::string> secret = read_secret_descriptor(kPasswordDescriptor);
        if (!secret) {
            error = "-w fd:3: the upstream password could not be read from descriptor 3";
            return std::nullopt;
        }
        password = std::move(*secret);
    } else {
        password = std::string(values.at("-w"));
    }
    // With -t 0 the user and password must still be given but are dropped, and the hop's login is
    // left unset.
    if (*auth == 1)
        hop.login = Login{std::string(values.at("-u")), std::move(password)};
    return hop;
}

} // namespace

std::optional<GreenArguments> parse_green_arguments(int argc, const char* const* argv, std::string& error)
{
    std::optional<OptionPairs> read = read_option_pairs(argc, argv, kKnownOptions, error);
    if (!read)
        return std::nullopt;
    OptionPairs& values = *read;

    GreenArguments arguments;
    // The window is read as hex and may use all 32 bits, while the process id is decimal and must
    // fit a signed pid_t.
    auto window = values.contains("-z") ? number_argument(values["-z"], 16, 1, UINT32_MAX) : std::nullopt;
    auto tool = values.contains("-g") ? number_argument(values["-g"], 10, 1, INT32_MAX) : std::nullopt;
    if (!window || !tool) {
        error = "-z 0xWINDOW (hex) and -g TOOL_PID (decimal) are required";
        return std::nullopt;
    }
    arguments.window = platform::WindowHandle{static_cast<uint32_t>(*window)};
    arguments.tool_pid = static_cast<pid_t>(*tool);

    size_t upstream_given = 0;
    for (std::string_view option : kUpstreamOptions)
        upstream_given += values.contains(option) ? 1 : 0;
    // All or nothing: six options give a proxy, none leaves upstream empty, and anything between
    // is refused. With just -x and -i the count is 2, an error rather than a silent direct
    // connection.
    if (upstream_given == std::size(kUpstreamOptions)) {
        arguments.upstream = upstream_hop(values, error);
        if (!arguments.upstream)
            return std::nullopt;
    } else if (upstream_given != 0) {
        error = "the upstream proxy needs all of -x -t -u -w -i -d";
        return std::nullopt;
    }
    return arguments;
}

} // namespace relays::programs

// qupdate-relay: the relay server. A SOCKS5 endpoint with a login that
// connects each client to its target directly, where its destination rules
// allow. Serves until SIGTERM or SIGINT.
#include "relays/core/relay_service.h"
#include "relays/server/bounded_log.h"
#include "relays/server/server_settings.h"

#include "platform/escaped_utf8.h"
#include "platform/files.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr size_t kLogLinesPerSecond = 50;

void print_usage(std::FILE* stream)
{
    std::fprintf(stream,
                 "usage: qupdate-relay [--settings FILE] [--listen ADDR:PORT] [--help]\n"
                 "  --settings FILE     settings file (default: sys/relay_server.ini beside the program)\n"
                 "  --listen ADDR:PORT  where to listen, overriding the settings (port 0: any free port)\n"
                 "Settings ([Settings] section; environment QUPDATE_RELAY_<KEY> overrides):\n"
                 "  listen_address, listen_port, user, password, max_connections,\n"
                 "  handshake_timeout_ms, idle_timeout_ms,\n"
                 "  allowed_destinations, allowed_networks (where a CONNECT may go; none set: nowhere)\n"
                 "Destinations:\n"
                 "  allowed_destinations  host names or *.SUFFIX patterns, each with a port or range:\n"
                 "                        downloads.vendor.example:443, *.cdn.vendor.example:443,\n"
                 "                        mirror.example:8000-8080 (case ignored, a trailing dot too;\n"
                 "                        *.SUFFIX matches the names below SUFFIX, not SUFFIX itself)\n"
                 "  allowed_networks      CIDR ranges, each with a port or range or none (every port):\n"
                 "                        203.0.113.0/24:443, 10.1.2.3, [2001:db8::1]:443, 2001:db8::/32:80-90\n"
                 "  A name is checked before it is looked up and each of its addresses after; the\n"
                 "  connection goes only to an address that passed. An IP address given by the\n"
                 "  client needs a network rule (name rules allow names only). Loopback, private,\n"
                 "  shared (100.64/10), link-local, multicast, documentation, reserved and other\n"
                 "  special-purpose addresses (IPv4-mapped, IPv4-compatible and NAT64 forms\n"
                 "  included) are refused whatever name led there, unless a network rule names\n"
                 "  them. Refused clients get SOCKS5 reply 2; refusals are logged at most once per\n"
                 "  client address per minute.\n"
                 "Prints \"listening on ADDR:PORT\" once ready; ends on SIGTERM or SIGINT.\n");
}

struct Options {
    std::optional<std::string> settings_path;
    std::optional<std::string> listen;
    bool help = false;
};

std::optional<Options> parse_options(int argc, char** argv, std::string& error)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--settings" || argument == "--listen") {
            if (i + 1 >= argc) {
                error = argument + " needs a value";
                return std::nullopt;
            }
            (argument == "--settings" ? options.settings_path : options.listen) = argv[++i];
        } else {
            error = "unknown argument: " + argument;
            return std::nullopt;
        }
    }
    return options;
}

// Each connection holds up to six descriptors; the soft limit is raised as
// far as the hard limit allows.
void raise_descriptor_limit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "qupdate-relay: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::string error;
    std::optional<Options> options = parse_options(argc, argv, error);
    if (!options) {
        print_usage(stderr);
        return fail(error);
    }
    if (options->help) {
        print_usage(stdout);
        return 0;
    }
    std::string settings_path = options->settings_path.value_or(relays::default_settings_path());
    if (options->settings_path && !platform::path_exists(platform::path_from_native(settings_path)))
        return fail("settings file not found: " + settings_path);
    std::optional<relays::ServerSettings> settings = relays::read_server_settings(settings_path, error);
    if (!settings)
        return fail(error);

    relays::ServiceConfig config;
    config.listen_address = settings->listen_address;
    config.listen_port = settings->listen_port;
    if (options->listen &&
        !relays::parse_listen_endpoint(*options->listen, config.listen_address, config.listen_port))
        return fail("--listen wants ADDR:PORT with an IP address, got \"" + *options->listen + "\"");
    config.client_login = settings->login;
    config.max_connections = settings->max_connections;
    config.handshake_timeout = settings->handshake_timeout;
    config.idle_timeout = settings->idle_timeout;
    config.destinations = settings->destinations();
    relays::BoundedLog log(stderr, kLogLinesPerSecond);
    config.log = [&log](std::string_view line) { log.write(line); };

    // Blocked before any thread starts, so only the signalfd sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    if (::sigprocmask(SIG_BLOCK, &stop_signals, nullptr) != 0)
        return fail(std::string("sigprocmask: ") + std::strerror(errno));
    platform::UniqueFd stop(::signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!stop)
        return fail(std::string("signalfd: ") + std::strerror(errno));
    raise_descriptor_limit();

    std::optional<relays::RelayService> service = relays::RelayService::listen(config, error);
    if (!service)
        return fail(error);
    bool v6 = config.listen_address.find(':') != std::string::npos;
    std::printf("listening on %s%s%s:%u\n", v6 ? "[" : "", config.listen_address.c_str(), v6 ? "]" : "",
                static_cast<unsigned>(service->port()));
    std::fflush(stdout);
    if (config.destinations->empty())
        log.write("no allowed_destinations or allowed_networks set: every CONNECT is refused");
    else
        log.write("destination rules: " + std::to_string(config.destinations->names().size()) + " for names, " +
                  std::to_string(config.destinations->networks().size()) + " for networks");

    int stop_fds[] = {stop.get()};
    if (!service->run(stop_fds, error))
        return fail(error);
    log.write("stopped");
    return 0;
}

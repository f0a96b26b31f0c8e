// qupdate-relay: the relay server. A SOCKS5 endpoint with a login that
// connects each client to its target directly, where its destination rules
// allow. Started as root, it binds and then serves as the run_as user.
// Serves until SIGTERM or SIGINT, then lets open transfers finish for up to
// drain_timeout_ms.
#include "relays/core/relay_workers.h"
#include "relays/server/bounded_log.h"
#include "relays/server/drop_privileges.h"
#include "relays/server/health_endpoint.h"
#include "relays/server/nonblocking_log.h"
#include "relays/server/server_settings.h"

#include "platform/escaped_utf8.h"
#include "platform/files.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

// One log serves all the event loops and the main thread, so this is the limit for the whole
// server, not for a loop. If 120 lines come within one second, 50 are written and one further line
// says 70 were left out.
constexpr size_t kLogLinesPerSecond = 50;

// The text is itself the format string, so a percent sign added to it must be written twice. The
// defaults and ranges in it are typed by hand, so a default changed where the settings are read
// must be changed here too.
void print_usage(std::FILE* stream)
{
    std::fprintf(stream,
                 "usage: qupdate-relay [--check] [--settings FILE] [--listen ADDR:PORT] [--help]\n"
                 "       qupdate-relay --pin CERTIFICATE\n"
                 "  --check             check the settings, print every problem or \"settings OK\", and end\n"
                 "  --pin CERTIFICATE   print the pin of a PEM certificate's public key (base64 SHA-256),\n"
                 "                      the tool's relay_server_pin_sha256\n"
                 "  --settings FILE     settings file (default: sys/relay_server.ini beside the program)\n"
                 "  --listen ADDR:PORT  where to listen, overriding the settings (port 0: any free port)\n"
                 "Settings ([Settings] section; environment QUPDATE_RELAY_<KEY> overrides):\n"
                 "  listen_address, listen_port     where to listen (127.0.0.1, 1080; port off: no plain\n"
                 "                                  listener)\n"
                 "  tls_listen_address,             where to listen for clients speaking TLS, inside it\n"
                 "  tls_listen_port                 what the plain listener speaks (127.0.0.1, off)\n"
                 "  tls_certificate_file,           the TLS listener's certificate chain and key (PEM);\n"
                 "  tls_key_file                    the key readable by its owner only\n"
                 "  user, password                  the login every client must present\n"
                 "  max_connections                 clients at once (1024; 1-100000)\n"
                 "  max_connections_per_address     clients at once from one address, an IPv4\n"
                 "                                  address or an IPv6 /64 (32; 1-100000)\n"
                 "  loopback_clients_unlimited      1: clients from loopback (local forwarders such as\n"
                 "                                  kcptun-server) are left out of the per-address limit\n"
                 "                                  and the login backoff (1; 0 or 1)\n"
                 "  handshake_timeout_ms            time for a client's handshake (10000)\n"
                 "  idle_timeout_ms                 a connection silent this long is closed (300000)\n"
                 "  login_failures_allowed          wrong logins from one address within the window\n"
                 "                                  before its clients are refused for a while (5; 1-1000)\n"
                 "  login_failure_window_ms         that window (60000)\n"
                 "  login_backoff_max_ms            the refusal starts at 1000 ms and doubles with each\n"
                 "                                  further wrong login up to this; an address quiet as\n"
                 "                                  long after it is forgotten (900000; 1000-86400000)\n"
                 "  run_as                          the user to serve as; required when started as root\n"
                 "  drain_timeout_ms                how long open transfers may go on after SIGTERM\n"
                 "                                  (30000; 0: they end at once)\n"
                 "  workers                         event loops, each on a thread of its own, sharing the\n"
                 "                                  port and the limits (the number of cores; 1-256)\n"
                 "  allowed_destinations,           where a CONNECT may go (none set: nowhere)\n"
                 "  allowed_networks\n"
                 "  proxy_protocol,                 1: the plain / TLS listener's clients come through a load\n"
                 "  tls_proxy_protocol              balancer that sends the PROXY protocol (v1 or v2) first;\n"
                 "                                  each must come from trusted_proxies with a header (0)\n"
                 "  trusted_proxies                 the balancers' addresses and networks, without ports\n"
                 "                                  (127.0.0.1, 10.0.0.0/8, 2001:db8::/32)\n"
                 "  health_listen_address,          where GET /health answers 200 while serving, 503 while\n"
                 "  health_listen_port              draining or cut off from the outside (127.0.0.1, off)\n"
                 "  health_probe_destination        HOST:PORT the destination rules allow: the outside is\n"
                 "                                  reached while a TCP connect to it succeeds (none)\n"
                 "  health_probe_interval_ms,       how often that is tried (5000) and how long each try\n"
                 "  health_probe_timeout_ms         may take (2000)\n"
                 "  Times are in milliseconds, at most 86400000.\n"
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
                 "Prints \"listening on ADDR:PORT\" and/or \"listening for TLS on ADDR:PORT\" once ready,\n"
                 "and \"health check on ADDR:PORT\" with a health listener.\n"
                 "On SIGTERM or SIGINT it takes no new clients and ends once open transfers finish\n"
                 "or drain_timeout_ms has passed; a second signal ends it at once.\n");
}

// The command line as given, before anything is checked. An absent optional means the option was
// not given, which differs from an empty value: main() falls back to the default settings path
// only in the first case.
struct Options {
    std::optional<std::string> settings_path;
    std::optional<std::string> listen;
    // The certificate file named by --pin. When set, main() prints the pin and ends without
    // touching the settings.
    std::optional<std::string> pin_of;
    bool help = false;
    bool check = false;
};

// Reads the arguments from left to right and gives up at the first bad one, with `error` set.
// Nothing is acted on here, so a bad argument after --help still makes the whole command line
// fail. An option given twice keeps its last value.
std::optional<Options> parse_options(int argc, char** argv, std::string& error)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--check") {
            options.check = true;
        } else if (argument == "--settings" || argument == "--listen" || argument == "--pin") {
            // The value is whatever argument comes next, even one that looks like an option:
            // "--settings --check" names a file called "--check" and asks for no check. Only the
            // end of the command line counts as a missing value.
            if (i + 1 >= argc) {
                error = argument + " needs a value";
                return std::nullopt;
            }
            (argument == "--settings" ? options.settings_path
                                      : argument == "--listen" ? options.listen : options.pin_of) = argv[++i];
        } else {
            error = "unknown argument: " + argument;
            return std::nullopt;
        }
    }
    return options;
}

// Each connection holds two sockets, and a pipe's two ends for each
// direction with bytes on their way; the soft limit is raised as far as the
// hard limit allows.
// Returns the soft limit then in force.
rlim_t raise_descriptor_limit()
{
    rlimit limit{};
    // An unknown limit is reported as unlimited, so main()'s comparison with the descriptors
    // needed stays quiet instead of warning about a number nobody could read.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return RLIM_INFINITY;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        // On failure `limit` still holds the value that was asked for, so it is read again to
        // return the limit really in force.
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

// Descriptors the server needs with every connection slot taken: two
// sockets a connection, the pipes each loop keeps spare, and a margin for
// transfers under way, listeners and the log.
rlim_t descriptors_needed(size_t max_connections, size_t loops)
{
    // With 1024 connections on 4 loops this is 2048 + 512 + 64 = 2624. The result is used for a
    // warning only; nothing is reserved or refused by it.
    return static_cast<rlim_t>(2 * max_connections + loops * 128 + 64);
}

// Writes straight to standard error, past the bounded log, so the reason for ending is not subject
// to its line limit. Returns the exit status, so that main() can say "return fail(...)".
int fail(const std::string& message)
{
    std::fprintf(stderr, "qupdate-relay: %s\n", message.c_str());
    return 1;
}

// --check: every problem of the settings (and of --listen) on standard
// output, one a line, or "settings OK"; 0 only when there is none.
int check_settings(const std::string& settings_path, const Options& options)
{
    // Problems are gathered instead of returned at the first one, so a single run shows everything
    // there is to correct.
    std::vector<std::string> problems;
    if (options.settings_path && !platform::path_exists(platform::path_from_native(settings_path)))
        problems.push_back("settings file not found: " + settings_path);
    // The settings come back even when there are problems with them, which lets the run_as check
    // below go on regardless.
    relays::CheckedServerSettings checked = relays::check_server_settings(settings_path);
    problems.insert(problems.end(), checked.problems.begin(), checked.problems.end());
    std::string address;
    uint16_t port = 0;
    // The parsed address and port are thrown away: only whether they parse matters here, as
    // --check opens no listener.
    if (options.listen && !relays::parse_listen_endpoint(*options.listen, address, port))
        problems.push_back("--listen wants ADDR:PORT with an IP address, got \"" + *options.listen + "\"");
    std::string error;
    // Judged for the user running the check, not for the one who will start the server. With
    // run_as=nobody, root gets no complaint, while an ordinary user is told that only root can
    // switch users. Run the check as the user that starts the server to get the same verdict.
    if (!relays::choose_run_as_account(checked.settings.run_as, ::geteuid(), error))
        problems.push_back(error);
    relays::ServiceConfig config;
    // Tried only when the settings had no problem of their own, since a certificate or key setting
    // already reported would otherwise be reported a second time. `config` exists just to receive
    // the listener and is dropped afterwards.
    if (checked.problems.empty() && !relays::add_tls_listener(checked.settings, config, error))
        problems.push_back(error);
    for (const std::string& problem : problems)
        std::printf("%s\n", problem.c_str());
    if (problems.empty())
        std::printf("settings OK\n");
    return problems.empty() ? 0 : 1;
}

void print_listening(const char* what, const std::string& address, uint16_t port)
{
    bool v6 = address.find(':') != std::string::npos;
    std::printf("%s%s%s%s:%u\n", what, v6 ? "[" : "", address.c_str(), v6 ? "]" : "", static_cast<unsigned>(port));
}

// Passes each SIGTERM and SIGINT on to the loops (the first starts their
// drain, a second ends them) and returns once every loop has ended. The
// health check, if any, is answered here meanwhile: 503 from the first stop.
void pass_stops(relays::RelayWorkers& workers, int signal_fd, relays::HealthEndpoint* health,
                const std::function<void(std::string_view)>& log)
{
    // poll() skips an entry whose descriptor is negative, so the array keeps three entries whether
    // or not there is a health check. The returned events are not looked at: each wake-up tries
    // all three sources in turn.
    pollfd watched[] = {
        {signal_fd, POLLIN, 0}, {workers.ended_fd(), POLLIN, 0}, {health ? health->poll_fd() : -1, POLLIN, 0}};
    // Asked before each wait, so loops that have already ended do not leave this thread waiting
    // for a wake-up that has been used up.
    while (workers.running() > 0) {
        // Without a health check there is nothing due by time, so the wait has no limit. With one,
        // it ends when the endpoint next has something due, such as a probe.
        if (::poll(watched, 3, health ? health->timeout_ms() : -1) < 0) {
            if (errno == EINTR)
                continue;
            // Without poll() no later signal would be noticed, so both stops are given at once:
            // the first starts the drain and the second ends it. main() then waits for the loops.
            workers.stop();
            workers.stop();
            return;
        }
        std::string error;
        // Called after a time-out as well as after an event, because the endpoint also has work
        // that is due by time. A failure costs only the health check; the loops go on serving
        // their clients.
        if (health && !health->run_ready(error)) {
            log("health check failed: " + error + "; it answers no more");
            // Clears this function's pointer only; main() still owns the endpoint. The descriptor
            // goes from the array too, as one that stays readable with nobody handling it would
            // make poll() return at once, again and again.
            health = nullptr;
            watched[2].fd = -1;
        }
        signalfd_siginfo record;
        // Reads until no record is left, which relies on the descriptor being non-blocking. A
        // SIGTERM and a SIGINT pending together give two records, so they count as a first and a
        // second stop. Two SIGTERMs pending together merge into one, as ordinary signals do not
        // queue.
        while (::read(signal_fd, &record, sizeof record) == static_cast<ssize_t>(sizeof record)) {
            if (health)
                health->set_draining();
            workers.stop();
        }
        uint64_t ended = 0;
        // Takes the notice away so that the next poll() can wait again. Neither the count nor a
        // failed read matters, because workers.running() decides when to leave.
        [[maybe_unused]] ssize_t got = ::read(workers.ended_fd(), &ended, sizeof ended);
    }
}

} // namespace

// The order of the steps matters. Settings, account and TLS key are settled first, so a mistake
// there ends the program before a port is opened. Then come the log, the blocked signals and the
// descriptor limit, then binding, which may need root, then the drop to the run_as user, and only
// after that do the loops start. The log objects are declared before the workers and the health
// endpoint, which call them by reference, and so are destroyed after them.
int main(int argc, char** argv)
{
    std::string error;
    std::optional<Options> options = parse_options(argc, argv, error);
    if (!options) {
        // The usage comes first, so that the error is the last thing on the screen and does not
        // scroll away above it.
        print_usage(stderr);
        return fail(error);
    }
    if (options->help) {
        print_usage(stdout);
        return 0;
    }
    if (options->pin_of) {
        std::string pin = relays::public_key_pin_of_certificate_file(*options->pin_of);
        if (pin.empty())
            return fail("no PEM certificate in " + *options->pin_of);
        std::printf("%s\n", pin.c_str());
        return 0;
    }
    std::string settings_path = options->settings_path.value_or(relays::default_settings_path());
    // Only a path the user typed has to exist here; a missing default file is left to the reading
    // of the settings.
    if (options->settings_path && !platform::path_exists(platform::path_from_native(settings_path)))
        return fail("settings file not found: " + settings_path);
    if (options->check)
        return check_settings(settings_path, *options);
    std::optional<relays::ServerSettings> settings = relays::read_server_settings(settings_path, error);
    if (!settings)
        return fail(error);
    // An account with an empty name means the process stays the user it is; the drop further down
    // is then skipped.
    std::optional<relays::RunAsAccount> account = relays::choose_run_as_account(settings->run_as, ::geteuid(), error);
    if (!account)
        return fail(error);

    relays::ServiceConfig config = relays::service_config(*settings);
    if (options->listen) {
        // Writes straight into `config`, replacing the address and port taken from the settings.
        if (!relays::parse_listen_endpoint(*options->listen, config.listen_address, config.listen_port))
            return fail("--listen wants ADDR:PORT with an IP address, got \"" + *options->listen + "\"");
        // Asking for an address on the command line turns the plain listener on, even where the
        // settings have switched it off.
        config.plain_listener = true;
    }
    // The key may be readable by root alone: loaded before root goes.
    if (!relays::add_tls_listener(*settings, config, error))
        return fail(error);
    // Opened while /proc/self/fd is still ours to open.
    relays::NonblockingLog stderr_log(STDERR_FILENO);
    // Lines pass through the rate limit first and reach the descriptor after it. The two count
    // separately: lines over the limit are counted by this log, and lines the descriptor could not
    // take by stderr_log.
    relays::BoundedLog log([&stderr_log](std::string_view line) { stderr_log.write(line); }, kLogLinesPerSecond);
    // The loops' threads and this one write it, one line at a time.
    std::mutex log_mutex;
    auto write_log = [&log, &log_mutex](std::string_view line) {
        // Both logs behind this are single-threaded, so the lock must cover the whole write. It is
        // held only briefly even when the reader of standard error has stalled, as a line that
        // cannot go out at once is dropped.
        std::lock_guard<std::mutex> lock(log_mutex);
        log.write(line);
    };
    config.log = write_log;

    // Blocked before any thread starts, so only the signalfd sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Threads inherit the mask of the thread that creates them, so this one call covers those
    // started later. A stop that arrives during the rest of the start-up is not lost: it stays
    // pending until pass_stops() reads it.
    if (::sigprocmask(SIG_BLOCK, &stop_signals, nullptr) != 0)
        return fail(std::string("sigprocmask: ") + std::strerror(errno));
    // Non-blocking, because pass_stops() reads until nothing is left and would otherwise hang on
    // the last read.
    platform::UniqueFd stop(::signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!stop)
        return fail(std::string("signalfd: ") + std::strerror(errno));
    rlim_t descriptor_limit = raise_descriptor_limit();

    // A setting of 0 stands for one loop per available core. The same number goes into the
    // descriptor estimate and the workers, so the two agree.
    size_t loops = settings->workers > 0 ? settings->workers : relays::available_cores();
    // A low limit is logged and the server starts all the same. With 1024 connections on 4 loops,
    // a limit of 1024 is below the 2624 needed and gives the warning.
    if (descriptor_limit < descriptors_needed(config.max_connections, loops))
        write_log("max_connections=" + std::to_string(config.max_connections) + " needs about " +
                  std::to_string(descriptors_needed(config.max_connections, loops)) +
                  " descriptors, but the limit is " + std::to_string(descriptor_limit) +
                  " (LimitNOFILE= in the unit): clients past it are closed at once");
    std::optional<relays::RelayWorkers> workers = relays::RelayWorkers::listen(config, loops, error);
    if (!workers)
        return fail(error);
    std::unique_ptr<relays::HealthEndpoint> health;
    // Absent means no health listener, which is different from port 0, where the system picks a
    // free port.
    if (settings->health_listen_port) {
        relays::HealthEndpoint::Settings health_settings;
        health_settings.address = settings->health_listen_address;
        health_settings.port = *settings->health_listen_port;
        health_settings.log = write_log;
        // Without a probe destination the answer depends only on draining. With one, the probe
        // gets its own copy of the destination rules, so it is held to the same rules as clients
        // are.
        if (!settings->health_probe_host.empty())
            health_settings.probe = relays::OutsideProbe::Settings{settings->health_probe_host,
                                                                   settings->health_probe_port, *config.destinations,
                                                                   settings->health_probe_interval,
                                                                   settings->health_probe_timeout};
        health = relays::HealthEndpoint::listen(std::move(health_settings), error);
        if (!health)
            return fail("health listener: " + error);
    }
    // Bound; from here on nothing needs root. No thread runs yet (the
    // loops start below, and each one's name resolver starts its threads
    // on its first look-up), so the capability sets dropped here are the
    // only ones.
    if (!account->name.empty()) {
        // A failure can leave the process half changed, for example with its groups gone but its
        // user still root. It must therefore end here, before any loop serves a client.
        if (!relays::drop_privileges(*account, error))
            return fail("cannot drop privileges to " + account->name + ": " + error);
        write_log("serving as " + account->name + " (uid " + std::to_string(account->uid) + ", gid " +
                  std::to_string(account->gid) + ")");
    }
    // What the server is set to do goes into the log before the first
    // client can come, so that the log reads in order.
    write_log(std::to_string(workers->size()) + (workers->size() == 1 ? " event loop" : " event loops") +
              " on the port");
    if (config.destinations->empty())
        write_log("no allowed_destinations or allowed_networks set: every CONNECT is refused");
    else
        write_log("destination rules: " + std::to_string(config.destinations->names().size()) + " for names, " +
                  std::to_string(config.destinations->networks().size()) + " for networks");
    // The setting alone is not enough: it counts only for a listener that is switched on, so the
    // log line below does not name a listener that does not exist.
    bool plain_takes_header = config.plain_listener && config.proxy_protocol;
    bool tls_takes_header = config.tls_listener && config.tls_listener->proxy_protocol;
    if (plain_takes_header || tls_takes_header)
        write_log(std::string("PROXY protocol header required on the ") +
                  (plain_takes_header && tls_takes_header ? "plain and TLS listeners"
                   : plain_takes_header                   ? "plain listener"
                                                          : "TLS listener") +
                  ", from " + std::to_string(config.trusted_proxies->size()) + " trusted balancer entries");
    // From here on clients are served, so whatever must happen as root or before other threads
    // exist belongs above this line.
    if (!workers->start(error))
        return fail(error);
    // The port is asked of the workers, not taken from `config`, because port 0 there means the
    // system chose one.
    if (config.plain_listener)
        print_listening("listening on ", config.listen_address, workers->port());
    if (config.tls_listener)
        print_listening("listening for TLS on ", config.tls_listener->address, workers->tls_port());
    if (health)
        print_listening("health check on ", settings->health_listen_address, health->port());
    // Standard output is fully buffered when it goes to a pipe or a file. Without the flush, a
    // program waiting for the "listening" line would not see it while the server runs.
    std::fflush(stdout);
    pass_stops(*workers, stop.get(), health.get(), write_log);
    // The loops have ended or been told to by now. A loop that failed shows up here as an error
    // and exit status 1, while an ordinary stop goes on to the last log line and status 0.
    if (!workers->wait(error))
        return fail(error);
    write_log("stopped");
    return 0;
}

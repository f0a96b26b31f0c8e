/*
 * Turns an INI file and environment variables into checked server settings, and those settings
 * into what the relay service takes. A table of keys pairs a name with a function that parses its
 * text into one or more members of ServerSettings. check_server_settings() runs that table over
 * the file, then over the environment, and afterwards checks the settings against one another,
 * collecting problems instead of stopping at the first. read_server_settings() hands settings out
 * only when nothing was collected. service_config() and then add_tls_listener() fill a
 * ServiceConfig from them; the second reads the certificate and key, so it can fail on its own.
 */
#include "relays/server/server_settings.h"

#include "platform/environment.h"
#include "platform/escaped_utf8.h"
#include "platform/files.h"
#include "platform/ini_file.h"

#include <arpa/inet.h>

#include <charconv>
#include <functional>
#include <type_traits>
#include <vector>

namespace relays {
namespace {

constexpr wchar_t kSection[] = L"Settings";
// Used twice, and the two must agree: as the lowest login_backoff_max_ms accepted and as the first
// backoff in service_config(). This keeps the longest backoff from being shorter than the first.
constexpr std::chrono::milliseconds kFirstBackoff{1000};

// One key: its name, whether it is a secret, and how its text is taken
// (false: the value is unusable; a list's parser also says why).
struct Key {
    using Assign = std::function<bool(ServerSettings&, const std::string&, std::string& why)>;

    // Takes a parser with or without the `why` argument. A three-argument lambda cannot be called
    // with two, so the test below tells them apart; the short form is wrapped to ignore `why`,
    // which then stays empty.
    template <class Function>
    Key(const char* name, bool secret, Function function) : name(name), secret(secret)
    {
        if constexpr (std::is_invocable_r_v<bool, Function, ServerSettings&, const std::string&>)
            assign = [function](ServerSettings& s, const std::string& v, std::string&) { return function(s, v); };
        else
            assign = std::move(function);
    }

    // Not copied, so it must outlive the table; the rows pass string literals. It is the INI key,
    // the stem of the environment variable and the name shown in problems.
    const char* name;
    // True keeps the value out of problem texts and makes a settings file that holds the key
    // subject to the permission check.
    bool secret;
    // May have changed the settings even when it returns false, as with an overlong user; that is
    // harmless only because a false result always adds a problem.
    Assign assign;
};

// Takes plain decimal text within [low, high] and nothing else. Callers name Number explicitly,
// since bounds such as 0 and 65535 are ints and would clash with the type of `out`.
template <class Number>
bool parse_number(const std::string& text, Number low, Number high, Number& out)
{
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end is compared too: "80x" is
    // refused, as are "", " 80" and "+80". For uint16_t "70000" is reported as out of range, not
    // wrapped to 4464.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    // Written only on success, so a refused text leaves the earlier value in place.
    out = value;
    return true;
}

bool parse_milliseconds(const std::string& text, std::chrono::milliseconds& out, int64_t low = 1)
{
    // Read as a 64-bit count and bounded to one day, 86400000 ms, before it becomes a duration.
    // The default lower bound of 1 refuses zero; a key with a higher floor passes its own.
    int64_t value = 0;
    if (!parse_number<int64_t>(text, low, 24LL * 3600 * 1000, value))
        return false;
    out = std::chrono::milliseconds(value);
    return true;
}

// A key holding a list of destination rules, parsed by `parse`.
template <class Rule>
auto rule_list(std::optional<std::vector<Rule>> (*parse)(std::string_view, std::string&),
               std::vector<Rule> ServerSettings::*member)
{
    return [parse, member](ServerSettings& s, const std::string& v, std::string& why) {
        // The parser fills `why` itself, and apply() shows that text instead of the whole list. A
        // good list replaces the member, so a list from the environment supersedes the file's and
        // is not added to it.
        std::optional<std::vector<Rule>> rules = parse(v, why);
        if (rules)
            s.*member = std::move(*rules);
        // Still true after the move above: moving the vector out leaves the optional engaged.
        return rules.has_value();
    };
}

// A key holding a port, or "off" for none.
auto optional_port(std::optional<uint16_t> ServerSettings::*member)
{
    return [member](ServerSettings& s, const std::string& v) {
        uint16_t port = 0;
        // Resetting matters when the file sets a port and the environment says "off". Port 0 is a
        // number like the others here and counts as set, because later checks test the optional
        // and not its value.
        if (v == "off") {
            (s.*member).reset();
            return true;
        }
        if (!parse_number<uint16_t>(v, 0, 65535, port))
            return false;
        s.*member = port;
        return true;
    };
}

// A key holding 0 or 1.
auto switch_of(bool ServerSettings::*member)
{
    return [member](ServerSettings& s, const std::string& v) {
        if (v != "0" && v != "1")
            return false;
        s.*member = v == "1";
        return true;
    };
}

// "HOST:PORT" or "[IPV6]:PORT", a name or an address literal; empty: none.
bool parse_probe_destination(const std::string& text, std::string& host, uint16_t& port, std::string& why)
{
    // "off" is needed beside the empty text because an empty environment variable is skipped, so
    // only "off" can cancel a destination given in the file. The port is left as it was; an empty
    // host alone means no probe.
    if (text.empty() || text == "off") {
        host.clear();
        return true;
    }
    // The last colon splits the port off, so those inside an IPv6 address stay in the name:
    // "[2001:db8::1]:443" gives "[2001:db8::1]" and 443, and the brackets are then removed.
    size_t colon = text.rfind(':');
    std::string name = colon == std::string::npos ? std::string() : text.substr(0, colon);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    // The order of the tests matters: without a colon the name is empty and the port is not looked
    // at. Port 0 is refused here, unlike for listeners, because this is a port to connect to.
    if (name.empty() || !parse_number<uint16_t>(text.substr(colon + 1), 1, 65535, port)) {
        why = "\"" + text + "\": write HOST:PORT or [IPV6]:PORT";
        return false;
    }
    if (!parse_ip(name) && !normalized_host_name(name)) {
        why = "\"" + text + "\": not a host name or an IP address";
        return false;
    }
    // A literal is kept as written and a name in its normalized form, which is also what
    // check_health_settings() later holds against the destination rules.
    host = parse_ip(name) ? name : *normalized_host_name(name);
    return true;
}

// A key holding an IPv4 or IPv6 address literal.
auto ip_address(std::string ServerSettings::*member)
{
    return [member](ServerSettings& s, const std::string& v) {
        // Sixteen bytes hold an IPv6 address, the larger of the two. The bytes are thrown away:
        // the call only proves that the text is a literal, so a name such as "localhost" is
        // refused, and the text itself is stored.
        unsigned char buffer[16];
        if (::inet_pton(AF_INET, v.c_str(), buffer) != 1 && ::inet_pton(AF_INET6, v.c_str(), buffer) != 1)
            return false;
        s.*member = v;
        return true;
    };
}

// The one table behind both passes of check_server_settings(); a new setting needs a row here to
// be read at all. The order of the rows is the order in which unusable values are reported within
// a pass.
const std::vector<Key>& keys()
{
    // Built on the first call and kept until the program ends, so references to its rows stay
    // good.
    static const std::vector<Key> all = {
        {"listen_address", false, ip_address(&ServerSettings::listen_address)},
        {"listen_port", false,
         [](ServerSettings& s, const std::string& v) {
             // Set on both outcomes, so a port from the environment brings back a listener that
             // the file turned off. With "off" the port number keeps its earlier value and parsing
             // is skipped.
             s.plain_listener = v != "off";
             return !s.plain_listener || parse_number<uint16_t>(v, 0, 65535, s.listen_port);
         }},
        {"tls_listen_address", false, ip_address(&ServerSettings::tls_listen_address)},
        {"tls_listen_port", false, optional_port(&ServerSettings::tls_listen_port)},
        {"tls_certificate_file", false,
         [](ServerSettings& s, const std::string& v) {
             // Any text is taken; whether the file can be used shows only when add_tls_listener()
             // loads it.
             s.tls_certificate_file = v;
             return true;
         }},
        {"tls_key_file", false,
         [](ServerSettings& s, const std::string& v) {
             s.tls_key_file = v;
             return true;
         }},
        {"user", false,
         [](ServerSettings& s, const std::string& v) {
             // The limit counts bytes of UTF-8, not characters. An empty user or password passes
             // here and is caught by the login check at the end of check_server_settings().
             s.login.user = v;
             return v.size() <= 255;
         }},
        {"password", true,
         [](ServerSettings& s, const std::string& v) {
             s.login.password = v;
             return v.size() <= 255;
         }},
        {"max_connections", false,
         [](ServerSettings& s, const std::string& v) {
             return parse_number<size_t>(v, 1, 100000, s.max_connections);
         }},
        {"handshake_timeout_ms", false,
         [](ServerSettings& s, const std::string& v) { return parse_milliseconds(v, s.handshake_timeout); }},
        {"idle_timeout_ms", false,
         [](ServerSettings& s, const std::string& v) { return parse_milliseconds(v, s.idle_timeout); }},
        {"run_as", false,
         [](ServerSettings& s, const std::string& v) {
             // A user name as useradd takes it; looked up when the server starts.
             if (v.empty() || v.size() > 32 || v.front() == '-' ||
                 v.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") !=
                     std::string::npos)
                 return false;
             s.run_as = v;
             return true;
         }},
        {"drain_timeout_ms", false,
         [](ServerSettings& s, const std::string& v) {
             // Has its own range: 0 is a valid choice here, and the most is an hour, 3600000 ms,
             // where parse_milliseconds() would allow a day.
             int64_t value = 0;
             if (!parse_number<int64_t>(v, 0, 3600LL * 1000, value))
                 return false;
             s.drain_timeout = std::chrono::milliseconds(value);
             return true;
         }},
        {"max_connections_per_address", false,
         [](ServerSettings& s, const std::string& v) {
             return parse_number<size_t>(v, 1, 100000, s.max_connections_per_address);
         }},
        {"loopback_clients_unlimited", false,
         [](ServerSettings& s, const std::string& v) {
             if (v != "0" && v != "1")
                 return false;
             s.loopback_clients_unlimited = v == "1";
             return true;
         }},
        {"login_failures_allowed", false,
         [](ServerSettings& s, const std::string& v) {
             return parse_number<unsigned>(v, 1, 1000, s.login_failures_allowed);
         }},
        {"login_failure_window_ms", false,
         [](ServerSettings& s, const std::string& v) { return parse_milliseconds(v, s.login_failure_window); }},
        // At least the first backoff's second.
        {"login_backoff_max_ms", false,
         [](ServerSettings& s, const std::string& v) {
             return parse_milliseconds(v, s.login_backoff_max, kFirstBackoff.count());
         }},
        {"workers", false,
         [](ServerSettings& s, const std::string& v) { return parse_number<size_t>(v, 1, 256, s.workers); }},
        {"allowed_destinations", false, rule_list(&DestinationRules::parse_names, &ServerSettings::allowed_destinations)},
        {"allowed_networks", false, rule_list(&DestinationRules::parse_networks, &ServerSettings::allowed_networks)},
        {"proxy_protocol", false, switch_of(&ServerSettings::proxy_protocol)},
        {"tls_proxy_protocol", false, switch_of(&ServerSettings::tls_proxy_protocol)},
        {"trusted_proxies", false,
         [](ServerSettings& s, const std::string& v, std::string& why) {
             std::optional<TrustedProxies> trusted = TrustedProxies::parse(v, why);
             if (trusted)
                 s.trusted_proxies = std::move(*trusted);
             return trusted.has_value();
         }},
        {"health_listen_address", false, ip_address(&ServerSettings::health_listen_address)},
        {"health_listen_port", false, optional_port(&ServerSettings::health_listen_port)},
        {"health_probe_destination", false,
         [](ServerSettings& s, const std::string& v, std::string& why) {
             return parse_probe_destination(v, s.health_probe_host, s.health_probe_port, why);
         }},
        {"health_probe_interval_ms", false,
         [](ServerSettings& s, const std::string& v) {
             return parse_milliseconds(v, s.health_probe_interval, 100);
         }},
        {"health_probe_timeout_ms", false,
         [](ServerSettings& s, const std::string& v) {
             return parse_milliseconds(v, s.health_probe_timeout, 10);
         }},
    };
    return all;
}

// For example "listen_port" becomes "QUPDATE_RELAY_LISTEN_PORT". Only a to z are changed, by
// arithmetic and not by toupper(), so the result does not depend on the locale.
std::string environment_name(const char* key)
{
    std::string name = "QUPDATE_RELAY_";
    for (const char* c = key; *c; ++c)
        name += static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
    return name;
}

std::wstring wide(const char* text)
{
    return platform::decode_escaped_utf8(text);
}

// Gives one value to its key and, if it is refused, adds a problem that starts with `source`: the
// file's path or the variable's name. For instance, workers=0 from the environment gives:
// QUPDATE_RELAY_WORKERS: unusable value for workers ("0").
void apply(ServerSettings& settings, const Key& key, const std::string& value, const std::string& source,
           std::vector<std::string>& problems)
{
    std::string why;
    if (key.assign(settings, value, why))
        return;
    // A secret's value is never repeated back; a list's bad entry is named
    // with what is wrong with it.
    std::string problem = source + ": unusable value for " + key.name;
    // `why` is shown even for a secret key, so a secret's parser must not put the value in it. The
    // password's parser takes no `why` and falls through to the bare message.
    if (!why.empty())
        problem += ": " + why;
    else if (!key.secret)
        problem += " (\"" + value + "\")";
    problems.push_back(std::move(problem));
}

// True when group or others have any permission bit, not just read: 0640 and 0610 count, 0600 does
// not. When the bits cannot be had the answer is false, so a missing key file is left for the
// loading step to report.
bool readable_by_others(const std::string& path)
{
    std::optional<unsigned> bits = platform::permission_bits(platform::path_from_native(path));
    return bits && (*bits & 0077) != 0;
}

// The PROXY protocol on a listener that is not there, with no balancer to
// take it from, or balancers trusted for no listener: each a mistake that
// would refuse every client or leave the limits counting the balancer.
void check_balancer_settings(const ServerSettings& settings, std::vector<std::string>& problems)
{
    if (settings.proxy_protocol && !settings.plain_listener)
        problems.push_back("proxy_protocol=1 but listen_port=off: there is no plain listener to take it on");
    if (settings.tls_proxy_protocol && !settings.tls_listen_port)
        problems.push_back("tls_proxy_protocol=1 but no tls_listen_port: there is no TLS listener to take it on");
    // Both listeners share one list of balancers, so either switch is enough to need it, and the
    // list is idle only when both are off.
    bool takes_it = settings.proxy_protocol || settings.tls_proxy_protocol;
    if (takes_it && settings.trusted_proxies.empty())
        problems.push_back("proxy_protocol or tls_proxy_protocol is 1 but trusted_proxies is empty: every client "
                           "would be refused (name the balancers' addresses)");
    if (!takes_it && !settings.trusted_proxies.empty())
        problems.push_back("trusted_proxies is set but neither proxy_protocol nor tls_proxy_protocol is 1: the "
                           "balancers' headers would not be read");
}

void check_health_settings(const ServerSettings& settings, std::vector<std::string>& problems)
{
    if (!settings.health_probe_host.empty() && !settings.health_listen_port)
        problems.push_back("health_probe_destination is set but health_listen_port is off: nothing would ask");
    // Compares the final values, defaults included: health_probe_interval_ms=1000 alone is
    // refused, because the timeout is still 2000. This is checked even when no probe is set.
    if (settings.health_probe_timeout > settings.health_probe_interval)
        problems.push_back("health_probe_timeout_ms is longer than health_probe_interval_ms");
    if (settings.health_probe_host.empty())
        return;
    // Built from the finished lists, so this must run after both the file and the environment were
    // applied. The probe has to pass the same rules as clients' destinations; with no rule
    // configured it is refused.
    DestinationRules rules = settings.destinations();
    std::optional<IpAddress> literal = parse_ip(settings.health_probe_host);
    DestinationCheck check = literal ? rules.check_address(*literal, settings.health_probe_port, false)
                                     : rules.check_name(settings.health_probe_host, settings.health_probe_port);
    if (!check.allowed)
        problems.push_back("health_probe_destination " + settings.health_probe_host + ":" +
                           std::to_string(settings.health_probe_port) +
                           " is not allowed by allowed_destinations or allowed_networks (" + check.reason + ")");
}

} // namespace

CheckedServerSettings check_server_settings(const std::string& path)
{
    CheckedServerSettings checked;
    ServerSettings& settings = checked.settings;
    std::vector<std::string>& problems = checked.problems;
    std::wstring wide_path = platform::path_from_native(path);
    platform::IniDocument doc = platform::IniDocument::load(wide_path);
    // Asks about the file alone, so a password given only by the environment does not trigger the
    // permission check. One that the environment overrides still does, since it can be read in the
    // file all the same.
    bool holds_secret = false;
    for (const Key& key : keys())
        holds_secret |= key.secret && doc.get(kSection, wide(key.name)).has_value();
    if (holds_secret) {
        std::optional<unsigned> bits = platform::permission_bits(wide_path);
        if (bits && (*bits & 0077) != 0)
            problems.push_back(path + " holds the password but other users may read it (make it readable by its "
                                      "owner only, e.g. chmod 600)");
    }
    for (const Key& key : keys()) {
        // Turned back into UTF-8 so that a key's parser sees the same kind of text from the file
        // as from the environment. A key that is not in the file keeps its default.
        if (std::optional<std::wstring> value = doc.get(kSection, wide(key.name)))
            apply(settings, key, platform::encode_escaped_utf8(*value), path, problems);
    }
    // Runs second so that the environment wins. It does not forgive the file: an unusable value
    // there stays a problem even when a good one from the environment replaces it.
    for (const Key& key : keys()) {
        std::string name = environment_name(key.name);
        std::optional<std::string> value = platform::environment_variable(name);
        // An empty variable counts as not set, so it cannot blank out a value from the file.
        if (value && !value->empty())
            apply(settings, key, *value, name, problems);
    }
    // From here on settings are checked against one another, which only makes sense once both
    // sources are in: the port may come from the file and the key's path from the environment.
    if (settings.tls_listen_port) {
        if (settings.tls_certificate_file.empty() || settings.tls_key_file.empty())
            problems.push_back("tls_listen_port is set: tls_certificate_file and tls_key_file are needed too");
        else if (readable_by_others(settings.tls_key_file))
            problems.push_back("tls_key_file " + settings.tls_key_file +
                               ": other users may read the key (make it readable by its owner only, e.g. chmod "
                               "600)");
    }
    if (!settings.plain_listener && !settings.tls_listen_port)
        problems.push_back("listen_port=off and no tls_listen_port: the server would listen nowhere");
    check_balancer_settings(settings, problems);
    check_health_settings(settings, problems);
    // Checked on the merged settings, so the user may come from one source and the password from
    // the other.
    if (settings.login.user.empty() || settings.login.password.empty())
        problems.push_back("no login configured: set user and password in [Settings] of " + path +
                           " (or QUPDATE_RELAY_USER and QUPDATE_RELAY_PASSWORD)");
    return checked;
}

std::optional<ServerSettings> read_server_settings(const std::string& path, std::string& error)
{
    CheckedServerSettings checked = check_server_settings(path);
    // On success `error` is left as the caller had it; it is cleared and filled only when there
    // are problems, joined with "; " into one line.
    if (checked.problems.empty())
        return std::move(checked.settings);
    error.clear();
    for (const std::string& problem : checked.problems)
        error += (error.empty() ? "" : "; ") + problem;
    return std::nullopt;
}

// Copies only what the service itself takes; workers, run_as and the health settings stay behind
// in `settings` for the caller to use. It checks nothing, so it expects settings that came through
// without problems.
ServiceConfig service_config(const ServerSettings& settings)
{
    ServiceConfig config;
    config.listen_address = settings.listen_address;
    config.listen_port = settings.listen_port;
    config.plain_listener = settings.plain_listener;
    config.client_login = settings.login;
    config.max_connections = settings.max_connections;
    config.handshake_timeout = settings.handshake_timeout;
    config.idle_timeout = settings.idle_timeout;
    config.drain_timeout = settings.drain_timeout;
    config.destinations = settings.destinations();
    config.max_connections_per_address = settings.max_connections_per_address;
    config.proxy_protocol = settings.proxy_protocol;
    // A copy of its own on the heap, const and shared, so the config does not depend on `settings`
    // staying alive.
    config.trusted_proxies = std::make_shared<const TrustedProxies>(settings.trusted_proxies);
    config.loopback_clients_unlimited = settings.loopback_clients_unlimited;
    config.login_backoff.failures_allowed = settings.login_failures_allowed;
    config.login_backoff.failure_window = settings.login_failure_window;
    config.login_backoff.first_backoff = kFirstBackoff;
    // With the default 900000, doubling from 1000 gives 2000, 4000 and so on to 512000; the next
    // step would be 1024000, past this limit.
    config.login_backoff.longest_backoff = settings.login_backoff_max;
    config.login_backoff.quiet_period = settings.login_backoff_max;
    return config;
}

bool add_tls_listener(const ServerSettings& settings, ServiceConfig& config, std::string& error)
{
    // Tests whether a port was set, not its number. Without one `config` is not touched, and
    // neither is it when the certificate or key cannot be loaded.
    if (!settings.tls_listen_port)
        return true;
    std::shared_ptr<TlsContext> context =
        TlsContext::server(settings.tls_certificate_file, settings.tls_key_file, error);
    if (!context)
        return false;
    config.tls_listener = ServiceConfig::TlsListener{settings.tls_listen_address, *settings.tls_listen_port, context,
                                                     settings.tls_proxy_protocol};
    return true;
}

std::string default_settings_path()
{
    std::string program = platform::encode_escaped_utf8(platform::executable_path());
    size_t slash = program.rfind('/');
    // The slash is kept: "/opt/relay/server" gives "/opt/relay/" and then
    // "/opt/relay/sys/relay_server.ini". A path without a slash falls back to the working
    // directory.
    std::string folder = slash == std::string::npos ? std::string("./") : program.substr(0, slash + 1);
    return folder + "sys/relay_server.ini";
}

bool parse_listen_endpoint(const std::string& text, std::string& address, uint16_t& port)
{
    // Split at the last colon for the same reason as a probe destination: "[::1]:1080" gives
    // "[::1]" and 1080, and the brackets are dropped before the address is tested. Only literals
    // pass, not names.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size())
        return false;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    unsigned char buffer[16];
    if (::inet_pton(AF_INET, host.c_str(), buffer) != 1 && ::inet_pton(AF_INET6, host.c_str(), buffer) != 1)
        return false;
    // The last test, and it writes `port` only when it succeeds, so a false result leaves both
    // outputs unchanged. Port 0 is accepted, as it is for the listeners' keys.
    if (!parse_number<uint16_t>(text.substr(colon + 1), 0, 65535, port))
        return false;
    address = host;
    return true;
}

} // namespace relays

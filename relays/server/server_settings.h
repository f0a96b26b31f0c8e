#pragma once

#include "relays/core/destination_rules.h"
#include "relays/core/relay_service.h"
#include "relays/core/trusted_proxies.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace relays {

// The relay server's own settings. Read from an INI file (section
// [Settings]), each key overridable by a non-empty environment variable
// QUPDATE_RELAY_<KEY IN UPPER CASE>:
//   listen_address, listen_port   where clients connect (127.0.0.1:1080);
//                                 listen_port=off: no plain listener
//   tls_listen_address,           where clients connect over TLS (off by
//   tls_listen_port               default; 127.0.0.1 when only the port
//                                 is set), speaking inside it what the
//                                 plain listener speaks
//   tls_certificate_file,         its certificate chain and key (PEM); the
//   tls_key_file                  key file readable by its owner only
//   user, password                the login every client must present
//   max_connections, handshake_timeout_ms, idle_timeout_ms
//   run_as                        the user to serve as when started as root
//   drain_timeout_ms              how long open transfers may go on after
//                                 SIGTERM (0: they end at once)
//   max_connections_per_address   connections at once from one client
//                                 address (IPv4 address, IPv6 /64): 32
//   loopback_clients_unlimited    1: loopback clients (local forwarders
//                                 such as kcptun-server) are left out of
//                                 the per-address limit and the login
//                                 backoff (the default); 0: counted
//   login_failures_allowed        wrong logins from one address within
//   login_failure_window_ms       the window (5 in 60000 ms) before its
//                                 clients are refused for a backoff that
//                                 starts at 1 s and doubles with each
//   login_backoff_max_ms          further wrong login up to this (900000);
//                                 an address quiet for as long after its
//                                 backoff is forgotten
//   workers                       event loops, each on a thread and a
//                                 listening socket of its own on the port
//                                 (0, the default: one per core)
//   allowed_destinations          names and *.suffix patterns with ports
//                                 ("downloads.vendor.example:443,
//                                 *.cdn.vendor.example:443,
//                                 mirror.example:8000-8080")
//   allowed_networks              CIDR ranges, each with a port or range or
//                                 none ("203.0.113.0/24:443, 10.0.0.0/8,
//                                 [2001:db8::1]:443, 2001:db8::/32:80-90")
//   proxy_protocol,               1: the plain / TLS listener's clients come
//   tls_proxy_protocol            through a load balancer that sends the
//                                 PROXY protocol (v1 or v2); each must come
//                                 from trusted_proxies with a header (0)
//   trusted_proxies               the balancers' addresses and networks
//                                 ("127.0.0.1, 10.0.0.0/8, 2001:db8::/32")
//   health_listen_address,        where GET /health answers (off by default;
//   health_listen_port            127.0.0.1 when only the port is set)
//   health_probe_destination      HOST:PORT the destination rules allow: the
//                                 outside is reachable while a TCP connect
//                                 to it succeeds (none: not checked)
//   health_probe_interval_ms,     how often it is tried (5000) and how long
//   health_probe_timeout_ms       each try may take (2000)
// There is no built-in login: without one the server does not start. There
// are no built-in destinations: without a rule every CONNECT is refused.
// See relays/core/destination_rules.h for what the rules allow.
struct ServerSettings {
    std::string listen_address = "127.0.0.1";
    uint16_t listen_port = 1080;
    bool plain_listener = true;  // listen_port=off: false
    std::string tls_listen_address = "127.0.0.1";
    std::optional<uint16_t> tls_listen_port;  // none: no TLS listener
    std::string tls_certificate_file;
    std::string tls_key_file;
    Login login;  // password: secret
    size_t max_connections = 1024;
    std::chrono::milliseconds handshake_timeout{10000};
    std::chrono::milliseconds idle_timeout{300000};
    std::string run_as;  // empty: not set
    std::chrono::milliseconds drain_timeout{30000};
    size_t max_connections_per_address = 32;
    bool loopback_clients_unlimited = true;
    unsigned login_failures_allowed = 5;
    std::chrono::milliseconds login_failure_window{60000};
    std::chrono::milliseconds login_backoff_max{900000};
    size_t workers = 0;  // 0: one per core (available_cores())
    std::vector<NameRule> allowed_destinations;
    std::vector<NetworkRule> allowed_networks;
    bool proxy_protocol = false;
    bool tls_proxy_protocol = false;
    TrustedProxies trusted_proxies;
    std::string health_listen_address = "127.0.0.1";
    std::optional<uint16_t> health_listen_port;  // none: no health listener
    std::string health_probe_host;               // empty: the outside is not probed
    uint16_t health_probe_port = 0;
    std::chrono::milliseconds health_probe_interval{5000};
    std::chrono::milliseconds health_probe_timeout{2000};

    DestinationRules destinations() const { return DestinationRules(allowed_destinations, allowed_networks); }
};

// The service's settings from the server's: listen endpoint, login, limits.
// The TLS listener is left to add_tls_listener().
ServiceConfig service_config(const ServerSettings& settings);

// Sets `config`'s TLS listener from the settings, loading the certificate
// and key (do it while they can still be read, before dropping root).
// True when there is none to set; false with `error` when they are unusable.
bool add_tls_listener(const ServerSettings& settings, ServiceConfig& config, std::string& error);

// The settings from `path` (a missing file gives the defaults) and the
// environment; nothing, with `error` set, when a value is unusable, when
// the file holds the password and others may read it, or when no login is
// configured.
std::optional<ServerSettings> read_server_settings(const std::string& path, std::string& error);

// The settings as above and every problem found on the way, each naming
// its key (or the file), never a secret's value. Usable only when
// `problems` is empty.
struct CheckedServerSettings {
    ServerSettings settings;
    std::vector<std::string> problems;
};
CheckedServerSettings check_server_settings(const std::string& path);

// The file used without --settings: sys/relay_server.ini beside the program.
std::string default_settings_path();

// "ADDR:PORT" or "[IPV6]:PORT" into its parts; false when malformed.
bool parse_listen_endpoint(const std::string& text, std::string& address, uint16_t& port);

} // namespace relays

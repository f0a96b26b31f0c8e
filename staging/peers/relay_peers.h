#pragma once

#include "child_process.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The server side of the relay programs, started by the tests as real
// processes: the relay server (qupdate-relay) and kcptun-server in front of
// it.
namespace relaytest {

struct RelayLogin {
    std::string user;
    std::string password;
};

struct RunningPeer {
    testsupport::ChildProcess process;
    uint16_t port = 0;  // TCP for the relay server, UDP for kcptun-server
    uint16_t tls_port = 0;  // the relay server's TLS listener, when it has one
    uint16_t health_port = 0;  // its health check, with health_listen_port set
};

// Where the relay server may relay: its allowed_destinations and
// allowed_networks settings. With neither, it refuses every CONNECT; a
// loopback target needs a network rule even when a name leads to it.
struct RelayDestinations {
    std::string names;     // e.g. "qupdate-relay-only.test:1-65535"
    std::string networks;  // e.g. "127.0.0.1/32"
};

// The relay server's TLS listener: its certificate chain and key (PEM, the
// key readable by its owner only) and the address it listens on. Empty: no
// TLS listener.
struct RelayTls {
    std::string certificate_file;
    std::string key_file;
    std::string listen_address = "127.0.0.1";
    uint16_t listen_port = 0;  // 0: an ephemeral one
};

// qupdate-relay on `listen` (by default 127.0.0.1 and an ephemeral port), asking `login` of its
// clients and relaying to `destinations` only. With a `hosts_file` it runs
// with that file in place of /etc/hosts, so it alone resolves the names
// listed there. Its log (a line per connection, naming the client's
// address) goes to `log_file`, or nowhere. With `tls`, it listens for TLS
// on an ephemeral port of the listener's address too. `settings`: more
// "key=value" settings (e.g. "health_listen_port=0", whose port it then
// waits for too).
std::optional<RunningPeer> start_relay_server(const RelayLogin& login, const RelayDestinations& destinations,
                                              const std::string& hosts_file = {}, const std::string& log_file = {},
                                              const RelayTls& tls = {},
                                              const std::string& listen = "127.0.0.1:0",
                                              const std::vector<std::string>& settings = {});

// kcptun-server on a free UDP port of `listen_host` (an IPv4 address), or
// on `port` when given, handing each connection to
// `relay_host`:`relay_port`, with the pre-shared `key` in its environment.
std::optional<RunningPeer> start_kcptun_server(uint16_t relay_port, const std::string& key,
                                               const std::string& listen_host = "127.0.0.1",
                                               const std::string& relay_host = "127.0.0.1", uint16_t port = 0);

} // namespace relaytest

#pragma once

#include "child_process.h"
#include "socks_test_client.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The relay server (qupdate-relay) started as a real process on
// 127.0.0.1 and an ephemeral port, with a settings file of its own (mode
// 0600) in `folder`; its log goes to log_path. Killed when it goes away.
struct RelayServerProcess {
    ChildProcess process;
    uint16_t port = 0;
    uint16_t tls_port = 0;  // with a TLS listener
    uint16_t health_port = 0;  // with health_listen_port among the settings
    std::string log_path;
};

struct RelayServerOptions {
    std::string user = "relay-user";
    std::string password = "relay-secret-0451";
    // Where the server may relay (written when not empty). With neither,
    // it refuses every CONNECT; loopback targets need a network rule.
    std::string allowed_destinations;  // e.g. "relay-only.test:8443"
    std::string allowed_networks;      // e.g. "127.0.0.1/32:8443"
    std::vector<std::string> settings;  // more "key=value" lines
    std::string hosts_file;             // run with this file as /etc/hosts
    std::string run_as = "nobody";      // written when the tests run as root
    int stderr_fd = -1;                 // the server's standard error in place of log_path
    // Set: a TLS listener on 127.0.0.1 and an ephemeral port too, with
    // this certificate chain and key (PEM).
    std::string tls_certificate_file;
    std::string tls_key_file;
};

std::optional<RelayServerProcess> start_relay_server(const std::string& folder,
                                                     const RelayServerOptions& options = {});

// The path of the qupdate-relay program.
std::string relay_server_program();

// A client from `source` to `port` that sends `prefix` (a balancer's PROXY
// header, or nothing) and a SOCKS5 greeting offering the login: kept when
// the server chose the login. `method`: the method it chose (-1: none, the
// stream ended).
std::optional<TestSocket> greeted_client(const std::string& source, uint16_t port, const std::string& prefix = "",
                                         int* method = nullptr);

// How many times `part` stands in `text` (a line of the server's log).
size_t count_of(const std::string& text, const std::string& part);

} // namespace testsupport

#pragma once

#include "platform/unique_fd.h"
#include "relays/core/login_backoff.h"
#include "relays/core/destination_rules.h"
#include "relays/core/tls_context.h"
#include "relays/core/trusted_proxies.h"

#include <chrono>
#include <memory>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A SOCKS5 endpoint that relays each CONNECT along a fixed route. The
// relay server, greenlink and turbolinkLocal are all this service with a
// different login and route.
namespace relays {

class ServiceLimits;

struct Login {
    std::string user;
    std::string password;  // secret: never logged or shown
};

enum class HopKind { socks4, socks5, http_connect };

// One proxy on the way out. A SOCKS5 or HTTP hop with a login uses it
// (RFC 1929 / Basic); SOCKS4 sends the user as its user id.
struct Hop {
    HopKind kind = HopKind::socks5;
    std::string host;  // name or IPv4 address
    uint16_t port = 0;
    std::optional<Login> login;
    // Set: the connection to this proxy runs TLS (a client context that
    // checks it), and its handshake and all after it go inside.
    std::shared_ptr<TlsContext> tls = nullptr;
};

struct ServiceConfig {
    std::string listen_address = "127.0.0.1";
    uint16_t listen_port = 0;  // 0: an ephemeral port
    // False: no plain listener (a TLS one alone).
    bool plain_listener = true;
    // The plain listener's clients come through a load balancer that
    // speaks the PROXY protocol (v1 or v2): each must connect from one of
    // trusted_proxies and begin with a header, read whole within the
    // handshake time-out, before anything else; any other client is
    // dropped at once. The header's client address is then the client's
    // for every rule and line of the log (the balancer's own connections,
    // LOCAL or UNKNOWN, keep the balancer's).
    bool proxy_protocol = false;
    // A second listener, whose clients speak TLS; inside it they speak
    // what the plain listener's do, under the same login and rules.
    struct TlsListener {
        std::string address = "127.0.0.1";
        uint16_t port = 0;  // 0: an ephemeral port
        std::shared_ptr<TlsContext> context;  // a server context
        // As proxy_protocol, for this listener: the header comes before
        // the TLS handshake.
        bool proxy_protocol = false;
    };
    // The balancers whose PROXY headers are believed; shared by the loops.
    std::shared_ptr<const TrustedProxies> trusted_proxies;
    std::optional<TlsListener> tls_listener;
    // SO_REUSEPORT: other services of the same user may listen on the same
    // address and port, and the kernel spreads new clients over them
    // (RelayWorkers).
    bool share_port = false;
    Login client_login;        // what every client must present (RFC 1929)
    // Proxies passed through, in order, to reach the target. Empty: the
    // service connects to the target itself (the relay server).
    std::vector<Hop> route;
    std::chrono::milliseconds handshake_timeout{10000};
    std::chrono::milliseconds idle_timeout{300000};
    size_t max_connections = 1024;
    // Connections open at once from one client address (an IPv4 address or
    // an IPv6 /64), beside max_connections: one over it is closed at once,
    // and the other addresses are not affected. 0: no such limit (the relay
    // programs, whose only client is the tool on the same machine).
    size_t max_connections_per_address = 0;
    // Clients from a loopback address are local forwarders (kcptun-server
    // in front of the relay server), each carrying many remote users, whom
    // an address cannot tell apart: true leaves them out of the per-address
    // limit and the login backoff (max_connections still holds).
    bool loopback_clients_unlimited = false;
    // Wrong logins make their address back off: its clients are then
    // refused before a login is read. Off unless failures_allowed is set
    // (the relay programs leave it off).
    LoginBackoffConfig login_backoff;
    // Where a CONNECT may go: the relay server's rules (see
    // destination_rules.h); with no rule in them, nowhere. Empty: anywhere
    // the client asks (the relay programs, whose way out is their route's
    // first proxy). For a service without a route only: listen() refuses
    // both. A refused client is answered "connection not allowed by
    // ruleset" (SOCKS5 reply 2).
    std::optional<DestinationRules> destinations;
    // Refusals of a destination are logged at most once per client address
    // in this time.
    std::chrono::milliseconds refusal_log_period{60000};
    // Size asked for each pipe: what a connection holds in flight per
    // direction. A direction borrows a pipe only while bytes are on their
    // way (see PipePool).
    size_t pipe_bytes = 128 * 1024;
    // How long connections already relaying may go on once a stop is
    // asked for. Zero: run() closes every connection at once. Otherwise a
    // stop closes the listening socket (the kernel refuses new clients),
    // closes clients still in their handshake, and run() returns when the
    // rest have ended or the time is up; a second stop ends it at once.
    std::chrono::milliseconds drain_timeout{0};
    // What the service's own lines (not a connection's) begin with: one
    // of several loops on the port names itself ("loop 2 of 4: ").
    std::string loop_name;
    // Receives one line per connection event and failure (no line ends,
    // never a password); none: nothing is logged. Called on run()'s thread.
    std::function<void(std::string_view)> log;
};

// Thread: created on one thread and run on one, perhaps another
// (RelayWorkers binds on its own thread, then runs each service on a thread
// of its own); destroyed on the thread that ran it, or on any once that
// thread has ended. Only the stop descriptors passed to run(), accepted()
// and the shared limits cross threads.
class RelayService {
public:
    // Binds and listens. Empty with `error` set when that fails. Sets
    // SIGPIPE to be ignored for the process (splice() cannot be told not
    // to raise it; a closed peer is handled as a failed send). `limits`:
    // the counts this service keeps its limits against, shared with other
    // services listening on the same port; none: a set of its own made
    // from `config`.
    static std::optional<RelayService> listen(const ServiceConfig& config, std::string& error,
                                              std::shared_ptr<ServiceLimits> limits = nullptr);

    RelayService(RelayService&&) noexcept;
    RelayService& operator=(RelayService&&) noexcept;
    ~RelayService();

    // The plain and the TLS listener's ports (0 for one not set).
    uint16_t port() const;
    uint16_t tls_port() const;

    // Clients accepted so far (refused ones not counted). Any thread.
    uint64_t accepted() const;

    // Serves clients until one of `stop_fds` becomes readable (or hangs
    // up); then closes every connection and the listening socket and
    // returns (once only). With a drain_timeout,
    // each report of a stop descriptor is one stop, taken by a read of up
    // to 128 bytes (a signalfd record, an eventfd count, pipe bytes); the
    // first starts the drain, a second (or a hang-up) ends it. False with
    // `error` when the event loop itself fails.
    bool run(std::span<const int> stop_fds, std::string& error);

private:
    struct State;
    explicit RelayService(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace relays

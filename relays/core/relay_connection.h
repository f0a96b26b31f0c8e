#pragma once

#include "platform/unique_fd.h"
#include "relays/core/client_address.h"
#include "relays/core/connect_race.h"
#include "relays/core/event_loop.h"
#include "relays/core/hop_handshake.h"
#include "relays/core/name_resolver.h"
#include "relays/core/relay_service.h"
#include "relays/core/socks5_server_handshake.h"
#include "relays/core/tls_bridge.h"
#include "relays/core/tls_relay.h"
#include "relays/core/tunnel.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace relays {

using Clock = std::chrono::steady_clock;

// What a connection needs from the service that runs it.
class ConnectionHost {
public:
    virtual EventLoop& loop() = 0;
    // Where the connection's directions borrow their pipes; outlives it.
    virtual PipePool& pipes() = 0;
    virtual void resolve(uint64_t id, const std::string& host, uint16_t port, int family) = 0;
    // Asks to be woken (time_out() or a later check) at `when`.
    virtual void wake_at(uint64_t id, Clock::time_point when) = 0;
    // The connection has closed its descriptors; it may be destroyed once
    // the current event has been handled.
    virtual void closed(uint64_t id) = 0;
    virtual void log(const std::string& line) = 0;
    // A line about a destination refused to the client at
    // `client_address` (no port): logged at most once per address in the
    // service's refusal_log_period.
    virtual void log_refusal(const std::string& client_address, const std::string& line) = 0;

    enum class LoginVerdict {
        accepted,     // go on to the request
        wrong,        // refuse as a wrong login
        backing_off,  // refuse as a wrong login, whatever it was, unlogged
                      // (the host logs the backoff itself, sparingly)
    };
    // A client from `address` presented a login, right (`correct`) or not.
    virtual LoginVerdict login_checked(const AddressKey& address, bool correct) = 0;

    // The address of the route's first proxy that a connection last
    // reached, which the next one tries first; nothing once every address
    // failed (or before any worked).
    virtual std::optional<SocketAddress> first_hop_address() const = 0;
    virtual void first_hop_reached(const std::optional<SocketAddress>& address) = 0;

protected:
    ~ConnectionHost() = default;
};

// One client: its SOCKS5 handshake, the way out to its target (directly or
// through the route's proxies), then the bytes both ways. Every change of
// state happens on the event loop's thread.
class RelayConnection {
public:
    RelayConnection(ConnectionHost& host, const ServiceConfig& config, uint64_t id, platform::UniqueFd client,
                    std::string peer, AddressKey address = {});
    RelayConnection(const RelayConnection&) = delete;
    RelayConnection& operator=(const RelayConnection&) = delete;
    ~RelayConnection();

    // Makes the client speak TLS (a TLS listener's client): the handshake
    // and everything after it then run inside TLS, accepted with
    // `context`. Called before start(); false (and the connection closed)
    // when the bridge cannot be set up.
    bool wrap_client_in_tls(const TlsContext& context);

    // False when the client could not even be watched (then it is closed).
    // With a `refusal`, the client is only told there is no acceptable
    // method, and why in the log.
    bool start(const char* refusal = nullptr);

    void resolved(Resolution resolution);
    // When the time asked for with wake_at() has come: the deadline now,
    // which may have moved on since.
    Clock::time_point deadline() const;
    void time_out();
    void close();
    // True once the bytes flow between client and target.
    bool relaying() const { return phase_ == Phase::relaying; }

    // The client's address as the per-address limits count it.
    const AddressKey& address() const { return address_; }

private:
    enum class Phase { handshake, resolving, connecting, hop, relaying, refusing, closed };

    struct Side : Watcher {
        Side(RelayConnection& owner, bool client) : owner(owner), client(client) {}
        void on_events(uint32_t events) override;
        RelayConnection& owner;
        bool client;
        uint32_t mask = 0;
        bool registered = false;
        bool hung_up = false;
    };

    void on_client_events(uint32_t events);
    void on_target_events(uint32_t events);

    void read_handshake();
    void run_handshake();
    void start_outbound();
    void start_checked_target();
    void connect_to(const std::string& host, uint16_t port);
    void connect_to_allowed(bool by_name, std::vector<SocketAddress> addresses);
    void race_to(std::vector<SocketAddress> addresses);
    void race_won(platform::UniqueFd socket, const SocketAddress& address);
    void race_lost(int error);
    void connected();
    void begin_hop(std::optional<Target> resolved_next = std::nullopt);
    void read_hop();
    void run_hop(HopStep step);
    void established();
    void relay(uint32_t events, bool client_side);
    void fail_request(SocksReply reply, const std::string& reason);
    bool start_hop_tls(const Hop& hop);
    bool take_over_tls(std::string upstream, std::string downstream);
    void relay_tls();
    void tls_failed(const std::string& reason);
    void refuse_destination(const std::string& reason);
    void answer_and_end(SocksReply reply);
    // A null `reason`: the refusal is not logged.
    void refuse(std::string output, const char* reason);
    void finish_refusal(uint32_t events);
    bool flush(int fd, std::string& out);

    void update_interest();
    void watch(Side& side, int fd, uint32_t mask);
    Target next_after_hop() const;
    std::string name() const;
    std::string client_address() const;

    ConnectionHost& host_;
    const ServiceConfig& config_;
    uint64_t id_;
    std::string peer_;
    AddressKey address_;
    Phase phase_ = Phase::handshake;
    bool resolving_for_hop_ = false;
    bool answer_sent_ = false;  // a refusal's answer is out, sending shut down

    platform::UniqueFd client_;
    platform::UniqueFd target_;
    Side client_side_{*this, true};
    Side target_side_{*this, false};

    std::string client_in_;
    std::string client_out_;
    std::string target_in_;
    std::string target_out_;

    Socks5ServerHandshake handshake_;
    Target request_;
    size_t hop_index_ = 0;
    std::unique_ptr<HopHandshake> hop_;
    // The connect to the target or first proxy, over all its addresses;
    // kept (closed) until the connection goes, as its watchers may still
    // be named in the batch of events that ended it.
    std::unique_ptr<ConnectRace> race_;

    // The client's socket (a TLS listener's client) or the one to a hop
    // reached over TLS runs TLS through this bridge; client_ or target_ is
    // then the bridge's plain end.
    enum class TlsSide : uint8_t { none, client, target };
    TlsSide tls_side_ = TlsSide::none;
    std::unique_ptr<TlsBridge> tls_;

    std::optional<SpliceDirection> upstream_;    // client to target
    std::optional<SpliceDirection> downstream_;  // target to client
    // Instead of the two directions, once relaying with TLS on one side.
    std::optional<TlsRelay> tls_relay_;

    Clock::time_point handshake_deadline_;
    Clock::time_point last_activity_;
};

} // namespace relays

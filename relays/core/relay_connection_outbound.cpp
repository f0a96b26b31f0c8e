// The way out of a relay connection: the target's or first proxy's
// addresses, the non-blocking connect, then each proxy's handshake in turn.
#include "relays/core/relay_connection.h"

#include "relays/core/connection_io.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace relays {

// Moves a connection from an accepted request to an open path, with phase_ deciding which results
// and events still count. A first proxy, a checked target or a plain target each lead to
// race_to(), either at once for an IP literal or through resolved() after a lookup. The race's
// winner becomes target_, and with a route each proxy's handshake then runs over that one path,
// hop_index_ counting the proxies done. established() takes over when no proxy is left, while
// failures leave through fail_request() or refuse_destination().
void RelayConnection::start_outbound()
{
    if (!config_.route.empty())
        connect_to(config_.route.front().host, config_.route.front().port);
    else if (config_.destinations)
        start_checked_target();
    else
        connect_to(request_.host, request_.port);
}

// With destination rules: an IP literal's address is checked as it is; a
// name is checked before it is looked up, and then each address it
// resolved to. The connection goes only to an address that passed, taken
// from that one lookup.
void RelayConnection::start_checked_target()
{
    std::vector<SocketAddress> literal = numeric_addresses(request_.host, request_.port, AF_UNSPEC);
    if (!literal.empty()) {
        connect_to_allowed(false, std::move(literal));
        return;
    }
    DestinationCheck check = config_.destinations->check_name(request_.host, request_.port);
    if (!check.allowed) {
        refuse_destination(check.reason);
        return;
    }
    phase_ = Phase::resolving;
    resolving_for_hop_ = false;
    update_interest();
    // Looks up the name as the check returned it, not the client's spelling, so what is resolved
    // is what the rules passed.
    host_.resolve(id_, check.name, request_.port, AF_UNSPEC);
}

// Filters the addresses in their given order. Both callers pass at least one, so an empty
// `allowed` means something was refused and first_reason is set.
void RelayConnection::connect_to_allowed(bool by_name, std::vector<SocketAddress> addresses)
{
    std::vector<SocketAddress> allowed;
    std::string dropped;
    std::string first_reason;
    size_t refused = 0;
    for (const SocketAddress& address : addresses) {
        DestinationCheck check = config_.destinations->check_address(address.storage, by_name);
        if (check.allowed) {
            allowed.push_back(address);
            continue;
        }
        // Tests the count before raising it, so only the first refusal's reason is kept. With six
        // addresses and five refused, `refused` ends at 5, `dropped` names four and the race gets
        // one.
        if (refused++ == 0)
            first_reason = check.reason;
        // A few are enough to tell what happened.
        if (refused <= 4) {
            std::optional<IpAddress> ip = ip_of(address.storage);
            dropped += (dropped.empty() ? "" : ", ") + (ip ? ip_text(*ip) : std::string("?"));
        }
    }
    if (allowed.empty()) {
        refuse_destination(by_name && refused > 1 ? "every address it resolves to is refused (" + dropped +
                                                        "; the first: " + first_reason + ")"
                                                  : first_reason);
        return;
    }
    // A partly refused name still connects; the log tells why some of its addresses were not
    // tried.
    if (refused > 0)
        host_.log_refusal(client_address(), name() + " to " + loggable_target(request_) + ": " +
                                                std::to_string(refused) + " of its addresses left out (" + dropped +
                                                "; the first: " + first_reason + ")");
    race_to(std::move(allowed));
}

void RelayConnection::connect_to(const std::string& host, uint16_t port)
{
    std::vector<SocketAddress> literal = numeric_addresses(host, port, AF_UNSPEC);
    if (!literal.empty()) {
        race_to(std::move(literal));
        return;
    }
    // Set before the lookup is asked for, because resolved() drops an answer that arrives in
    // another phase.
    phase_ = Phase::resolving;
    resolving_for_hop_ = false;
    update_interest();
    host_.resolve(id_, host, port, AF_UNSPEC);
}

void RelayConnection::resolved(Resolution resolution)
{
    // A late answer, for a connection that has moved on from resolving, must not start another way
    // out.
    if (phase_ != Phase::resolving)
        return;
    if (resolution.addresses.empty()) {
        fail_request(SocksReply::host_unreachable, "name lookup failed: " + resolution.error);
        return;
    }
    // The lookup was for a SOCKS4 proxy's next target. hop_index_ has not moved, so
    // next_after_hop() gives the same target and port again; with its first IPv4 address filled
    // in, begin_hop() does not ask for a lookup a second time.
    if (resolving_for_hop_) {
        Target next = next_after_hop();
        next.kind = Target::Kind::ipv4;
        next.host = address_text(resolution.addresses.front().storage);
        phase_ = Phase::hop;
        begin_hop(next);
        return;
    }
    if (config_.destinations) {
        connect_to_allowed(true, std::move(resolution.addresses));
        return;
    }
    race_to(std::move(resolution.addresses));
}

// Connects to whichever of the addresses answers first (a connection makes
// one way out, so one race).
void RelayConnection::race_to(std::vector<SocketAddress> addresses)
{
    phase_ = Phase::connecting;
    const bool first_hop = !config_.route.empty();
    // The remembered address belongs to the first proxy, so a direct connection gets no
    // preference.
    race_ = std::make_unique<ConnectRace>(
        host_.loop(), std::move(addresses), first_hop ? host_.first_hop_address() : std::nullopt,
        [this](platform::UniqueFd socket, const SocketAddress& address) { race_won(std::move(socket), address); },
        [this](int error) { race_lost(error); });
    update_interest();
    race_->start();
    // start() may settle the race before it returns; the phase has then moved on and no wake for
    // connecting is due.
    if (phase_ == Phase::connecting)
        host_.wake_at(id_, deadline());
}

void RelayConnection::race_won(platform::UniqueFd socket, const SocketAddress& address)
{
    if (!config_.route.empty())
        host_.first_hop_reached(address);
    target_ = std::move(socket);
    // Asked for before connected(), which can end in the connection closing: closed() forgets the
    // wake, and one set afterwards would be left behind.
    host_.wake_at(id_, deadline());
    connected();
}

void RelayConnection::race_lost(int error)
{
    // Every address failed, so the next connection starts without a preferred one.
    if (!config_.route.empty())
        host_.first_hop_reached(std::nullopt);
    std::string where = config_.route.empty() ? "target" : "first proxy";
    fail_request(reply_for_errno(error), "cannot connect to the " + where + ": " + std::strerror(error));
}

void RelayConnection::connected()
{
    // Done while target_ is still the network socket; begin_hop() may hand that to the TLS bridge
    // and put a plain end in its place.
    set_no_delay(target_.get());
    if (config_.route.empty()) {
        established();
        return;
    }
    hop_index_ = 0;
    phase_ = Phase::hop;
    begin_hop();
}

Target RelayConnection::next_after_hop() const
{
    // With two proxies, the first (hop_index_ 0) is asked for the second, and the second
    // (hop_index_ 1) for the client's own target.
    if (hop_index_ + 1 < config_.route.size()) {
        const Hop& next = config_.route[hop_index_ + 1];
        return Target{host_kind(next.host), next.host, next.port};
    }
    return request_;
}

// The hop is reached over TLS: the bridge takes the socket, and the hop's
// handshake and all after it go through the bridge's plain end. False (and
// the request failed) when that cannot be.
bool RelayConnection::start_hop_tls(const Hop& hop)
{
    std::string proxy = "proxy " + std::to_string(hop_index_ + 1);
    // Bytes already read here can no longer reach the bridge, which is given only the socket, so
    // the TLS stream would lack its beginning.
    if (!target_in_.empty()) {
        fail_request(SocksReply::general_failure, proxy + " sent bytes before TLS began");
        return false;
    }
    // The loop must let go of the descriptor before the bridge takes it. Clearing the side's state
    // makes the next watch() register the bridge's plain end as a new descriptor.
    if (target_side_.registered)
        host_.loop().remove(target_.get());
    target_side_.registered = false;
    target_side_.hung_up = false;
    target_side_.mask = 0;
    std::string error;
    platform::UniqueFd inner;
    tls_ = TlsBridge::start(host_.loop(), *hop.tls, std::move(target_), inner,
                            [this](const std::string& reason) { tls_failed(reason); }, error);
    if (!tls_) {
        fail_request(SocksReply::general_failure, "TLS with " + proxy + ": " + error);
        return false;
    }
    tls_side_ = TlsSide::target;
    target_ = std::move(inner);
    return true;
}

void RelayConnection::begin_hop(std::optional<Target> resolved_next)
{
    const Hop& hop = config_.route[hop_index_];
    // When a SOCKS4 lookup brings the same hop here again, TLS is already running and must not be
    // started twice.
    if (hop.tls && tls_side_ != TlsSide::target && !start_hop_tls(hop))
        return;
    Target next = resolved_next ? *resolved_next : next_after_hop();
    if (hop.kind == HopKind::socks4 && next.kind == Target::Kind::domain) {
        // SOCKS4 takes addresses only: the name is looked up here.
        phase_ = Phase::resolving;
        resolving_for_hop_ = true;
        update_interest();
        host_.resolve(id_, next.host, next.port, AF_INET);
        return;
    }
    hop_ = make_hop_handshake(hop, next);
    run_hop(hop_->start());
}

void RelayConnection::read_hop()
{
    int result = read_into(target_.get(), target_in_, kMostProxyBytes);
    if (result <= 0) {
        fail_request(SocksReply::general_failure, "proxy " + std::to_string(hop_index_ + 1) +
                                                      (result == 0 ? " closed the connection during its handshake"
                                                                   : " failed during its handshake"));
        return;
    }
    run_hop(hop_->step(target_in_));
}

void RelayConnection::run_hop(HopStep step)
{
    for (;;) {
        switch (step.outcome) {
        case HopStep::Outcome::need_more:
            update_interest();
            return;
        case HopStep::Outcome::failed:
            fail_request(step.failure, "proxy " + std::to_string(hop_index_ + 1) + ": " + step.reason);
            return;
        case HopStep::Outcome::send:
            // Only what the handshake used is dropped; any surplus stays for the next step.
            target_in_.erase(0, step.consumed);
            target_out_ += step.output;
            if (!flush(target_.get(), target_out_))
                return;
            // Bytes already read raise no new event, so leftovers are stepped now; only an empty
            // buffer may wait for the loop.
            if (target_in_.empty()) {
                update_interest();
                return;
            }
            step = hop_->step(target_in_);
            break;
        case HopStep::Outcome::established:
            // What follows the proxy's last reply stays in target_in_, as it already belongs to
            // the next proxy or the target.
            target_in_.erase(0, step.consumed);
            ++hop_index_;
            if (hop_index_ < config_.route.size()) {
                // begin_hop() replaces hop_ and runs its own run_hop(), so this loop has to end
                // here.
                begin_hop();
                return;
            }
            hop_.reset();
            established();
            return;
        }
    }
}

void RelayConnection::on_target_events(uint32_t events)
{
    switch (phase_) {
    case Phase::hop:
        if ((events & EPOLLOUT) && !flush(target_.get(), target_out_))
            return;
        // A hang-up or error also goes through a read, which picks up a last reply sent before the
        // close and otherwise reports how the proxy ended.
        if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
            read_hop();
            return;
        }
        update_interest();
        return;
    case Phase::relaying:
        relay(events, false);
        return;
    // During a SOCKS4 lookup target_ is open but its events are passed over until resolved()
    // returns to the hop phase.
    default:
        return;
    }
}

} // namespace relays

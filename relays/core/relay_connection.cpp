#include "relays/core/relay_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace relays {
namespace {

constexpr size_t kReadChunk = 4096;
constexpr uint32_t kIn = EPOLLIN;
constexpr uint32_t kOut = EPOLLOUT;
// Handshake bytes kept from a client: more than its longest message, so a
// whole message always fits.
constexpr size_t kMostClientBytes = 2 * Socks5ServerHandshake::kLongestMessage;
// Handshake bytes kept from a proxy: its longest answer (an HTTP response
// head) and one more read.
constexpr size_t kMostProxyBytes = 16 * 1024 + kReadChunk;

// Appends what `fd` has (at most `limit` bytes kept). 0 at end of stream,
// -1 on error, 1 otherwise (also when nothing was there yet).
int read_into(int fd, std::string& buffer, size_t limit)
{
    if (buffer.size() >= limit)
        return 1;
    char chunk[kReadChunk];
    size_t room = limit - buffer.size() < sizeof chunk ? limit - buffer.size() : sizeof chunk;
    ssize_t got = ::recv(fd, chunk, room, 0);
    if (got > 0) {
        buffer.append(chunk, static_cast<size_t>(got));
        return 1;
    }
    if (got == 0)
        return 0;
    return errno == EAGAIN || errno == EINTR ? 1 : -1;
}

std::string address_text(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    return text;
}

void set_no_delay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

} // namespace

RelayConnection::RelayConnection(ConnectionHost& host, const ServiceConfig& config, uint64_t id,
                                 platform::UniqueFd client, std::string peer)
    : host_(host), config_(config), id_(id), peer_(std::move(peer)), client_(std::move(client)),
      handshake_(config.client_login.user, config.client_login.password)
{
}

RelayConnection::~RelayConnection()
{
    close();
}

bool RelayConnection::start()
{
    handshake_deadline_ = Clock::now() + config_.handshake_timeout;
    set_no_delay(client_.get());
    update_interest();
    if (!client_side_.registered) {
        host_.log(name() + " dropped: cannot watch the client (" + std::strerror(errno) + ")");
        close();
        return false;
    }
    host_.wake_at(id_, handshake_deadline_);
    return true;
}

std::string RelayConnection::name() const
{
    return "#" + std::to_string(id_) + " " + peer_;
}

void RelayConnection::Side::on_events(uint32_t events)
{
    if (client)
        owner.on_client_events(events);
    else
        owner.on_target_events(events);
}

Clock::time_point RelayConnection::deadline() const
{
    if (phase_ == Phase::relaying)
        return last_activity_ + config_.idle_timeout;
    return handshake_deadline_;
}

void RelayConnection::time_out()
{
    if (phase_ == Phase::closed)
        return;
    if (phase_ == Phase::relaying) {
        host_.log(name() + " closed: idle for too long");
    } else {
        host_.log(name() + " dropped: handshake time-out");
        // A client still waiting for its reply is told why.
        if (phase_ == Phase::resolving || phase_ == Phase::connecting || phase_ == Phase::hop) {
            std::string reply = socks5_reply(SocksReply::ttl_expired);
            [[maybe_unused]] ssize_t sent = ::send(client_.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }
    close();
}

void RelayConnection::close()
{
    if (phase_ == Phase::closed)
        return;
    phase_ = Phase::closed;
    if (client_side_.registered)
        host_.loop().remove(client_.get());
    if (target_side_.registered)
        host_.loop().remove(target_.get());
    client_side_.registered = target_side_.registered = false;
    client_.reset();
    target_.reset();
    upstream_.reset();
    downstream_.reset();
    hop_.reset();
    host_.closed(id_);
}

// --- the client's handshake ---

void RelayConnection::on_client_events(uint32_t events)
{
    if (phase_ == Phase::relaying) {
        relay(events, true);
        return;
    }
    if ((events & EPOLLOUT) && !flush(client_.get(), client_out_))
        return;
    if (phase_ == Phase::refusing) {
        if (client_out_.empty() || (events & (EPOLLERR | EPOLLHUP)))
            close();
        return;
    }
    if (phase_ == Phase::handshake && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
        read_handshake();
        return;
    }
    if (events & (EPOLLERR | EPOLLHUP)) {
        // The client went away while its connection was being set up.
        host_.log(name() + " closed by the client during the handshake");
        close();
        return;
    }
    update_interest();
}

void RelayConnection::read_handshake()
{
    int result = read_into(client_.get(), client_in_, kMostClientBytes);
    if (result <= 0) {
        host_.log(name() + (result == 0 ? " closed by the client during the handshake"
                                        : " dropped: receive failed during the handshake"));
        close();
        return;
    }
    run_handshake();
}

void RelayConnection::run_handshake()
{
    while (phase_ == Phase::handshake) {
        ServerStep step = handshake_.step(client_in_);
        switch (step.outcome) {
        case ServerStep::Outcome::need_more:
            if (flush(client_.get(), client_out_))
                update_interest();
            return;
        case ServerStep::Outcome::replied:
            client_in_.erase(0, step.consumed);
            client_out_ += step.output;
            break;
        case ServerStep::Outcome::refused:
            refuse(std::move(step.output), step.reason);
            return;
        case ServerStep::Outcome::request:
            // Bytes the client sent after its request are its first data.
            client_in_.erase(0, step.consumed);
            request_ = handshake_.target();
            if (!flush(client_.get(), client_out_))
                return;
            start_outbound();
            return;
        }
    }
}

void RelayConnection::refuse(std::string output, const char* reason)
{
    host_.log(name() + " refused: " + reason);
    client_out_ += output;
    phase_ = Phase::refusing;
    client_in_.clear();
    if (!flush(client_.get(), client_out_))
        return;
    if (client_out_.empty()) {
        close();
        return;
    }
    update_interest();
}

// Sends what it can of `out`; false (and the connection closed) on error.
bool RelayConnection::flush(int fd, std::string& out)
{
    while (!out.empty()) {
        ssize_t sent = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EINTR)
                break;
            host_.log(name() + " closed: send failed (" + std::strerror(errno) + ")");
            close();
            return false;
        }
        out.erase(0, static_cast<size_t>(sent));
    }
    return true;
}

void RelayConnection::fail_request(SocksReply reply, const std::string& reason)
{
    host_.log(name() + " to " + loggable_target(request_) + " failed: " + reason);
    if (target_side_.registered)
        host_.loop().remove(target_.get());
    target_side_.registered = false;
    target_.reset();
    client_out_ += socks5_reply(reply);
    phase_ = Phase::refusing;
    if (!flush(client_.get(), client_out_))
        return;
    if (client_out_.empty()) {
        close();
        return;
    }
    update_interest();
}

// --- the way out ---

void RelayConnection::start_outbound()
{
    if (config_.route.empty())
        connect_to(request_.host, request_.port);
    else
        connect_to(config_.route.front().host, config_.route.front().port);
}

void RelayConnection::connect_to(const std::string& host, uint16_t port)
{
    addresses_ = numeric_addresses(host, port, AF_UNSPEC);
    next_address_ = 0;
    last_error_ = 0;
    if (!addresses_.empty()) {
        try_next_address();
        return;
    }
    phase_ = Phase::resolving;
    resolving_for_hop_ = false;
    update_interest();
    host_.resolve(id_, host, port, AF_UNSPEC);
}

void RelayConnection::resolved(Resolution resolution)
{
    if (phase_ != Phase::resolving)
        return;
    if (resolution.addresses.empty()) {
        fail_request(SocksReply::host_unreachable, "name lookup failed: " + resolution.error);
        return;
    }
    if (resolving_for_hop_) {
        Target next = next_after_hop();
        next.kind = Target::Kind::ipv4;
        next.host = address_text(resolution.addresses.front().storage);
        phase_ = Phase::hop;
        begin_hop(next);
        return;
    }
    addresses_ = std::move(resolution.addresses);
    next_address_ = 0;
    try_next_address();
}

void RelayConnection::try_next_address()
{
    if (target_side_.registered)
        host_.loop().remove(target_.get());
    target_side_.registered = false;
    target_.reset();
    while (next_address_ < addresses_.size()) {
        const SocketAddress& address = addresses_[next_address_++];
        platform::UniqueFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd) {
            last_error_ = errno;
            continue;
        }
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0 ||
            errno == EINPROGRESS) {
            target_ = std::move(fd);
            phase_ = Phase::connecting;
            update_interest();
            if (!target_side_.registered) {
                fail_request(SocksReply::general_failure, std::string("cannot watch: ") + std::strerror(errno));
            }
            return;
        }
        last_error_ = errno;
    }
    SocksReply reply = last_error_ ? reply_for_errno(last_error_) : SocksReply::host_unreachable;
    std::string where = config_.route.empty() ? "target" : "first proxy";
    fail_request(reply, "cannot connect to the " + where + ": " + std::strerror(last_error_));
}

void RelayConnection::check_connected()
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(target_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        last_error_ = error;
        try_next_address();
        return;
    }
    connected();
}

void RelayConnection::connected()
{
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
    if (hop_index_ + 1 < config_.route.size()) {
        const Hop& next = config_.route[hop_index_ + 1];
        return Target{host_kind(next.host), next.host, next.port};
    }
    return request_;
}

void RelayConnection::begin_hop(std::optional<Target> resolved_next)
{
    const Hop& hop = config_.route[hop_index_];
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
            target_in_.erase(0, step.consumed);
            target_out_ += step.output;
            if (!flush(target_.get(), target_out_))
                return;
            if (target_in_.empty()) {
                update_interest();
                return;
            }
            step = hop_->step(target_in_);
            break;
        case HopStep::Outcome::established:
            target_in_.erase(0, step.consumed);
            ++hop_index_;
            if (hop_index_ < config_.route.size()) {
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
    case Phase::connecting:
        check_connected();
        return;
    case Phase::hop:
        if ((events & EPOLLOUT) && !flush(target_.get(), target_out_))
            return;
        if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
            read_hop();
            return;
        }
        update_interest();
        return;
    case Phase::relaying:
        relay(events, false);
        return;
    default:
        return;
    }
}

// --- relaying ---

void RelayConnection::established()
{
    std::string error;
    // The client's success reply travels in front of the target's bytes
    // (after any handshake answer the client's socket has not taken yet).
    std::string to_client = client_out_ + socks5_reply(SocksReply::succeeded) + target_in_;
    upstream_ = SpliceDirection::open(config_.pipe_bytes, std::move(client_in_), error);
    if (upstream_)
        downstream_ = SpliceDirection::open(config_.pipe_bytes, std::move(to_client), error);
    if (!upstream_ || !downstream_) {
        upstream_.reset();
        fail_request(SocksReply::general_failure, error);
        return;
    }
    // The handshake buffers are done with; their memory goes too.
    client_in_ = std::string();
    target_in_ = std::string();
    client_out_ = std::string();
    target_out_ = std::string();
    host_.log(name() + " to " + loggable_target(request_) + " open");
    phase_ = Phase::relaying;
    last_activity_ = Clock::now();
    host_.wake_at(id_, deadline());
    relay(EPOLLIN | EPOLLOUT, true);
    if (phase_ == Phase::relaying)
        relay(EPOLLIN | EPOLLOUT, false);
}

void RelayConnection::relay(uint32_t events, bool client_side)
{
    Side& side = client_side ? client_side_ : target_side_;
    if (events & EPOLLHUP)
        side.hung_up = true;
    // Bytes read from this side go one way; bytes written to it the other.
    SpliceDirection& from_here = client_side ? *upstream_ : *downstream_;
    SpliceDirection& to_here = client_side ? *downstream_ : *upstream_;
    int here = client_side ? client_.get() : target_.get();
    int there = client_side ? target_.get() : client_.get();
    size_t moved = 0;
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) {
        if (from_here.pump(here, there) == SpliceDirection::Progress::failed) {
            host_.log(name() + " closed: " + from_here.error());
            close();
            return;
        }
        moved += from_here.moved();
    }
    if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) {
        if (to_here.pump(there, here) == SpliceDirection::Progress::failed) {
            host_.log(name() + " closed: " + to_here.error());
            close();
            return;
        }
        moved += to_here.moved();
    }
    if (moved > 0)
        last_activity_ = Clock::now();
    if (upstream_->finished() && downstream_->finished()) {
        host_.log(name() + " to " + loggable_target(request_) + " done");
        close();
        return;
    }
    update_interest();
}

// --- what each descriptor is watched for ---

void RelayConnection::watch(Side& side, int fd, uint32_t mask)
{
    // A socket that has hung up reports so for as long as it is watched;
    // one report per change of interest is enough.
    // It is armed again whenever there is reading or writing to do (each
    // report then makes progress or ends that side).
    bool rearm = false;
    if (side.hung_up) {
        mask |= EPOLLONESHOT;
        rearm = (mask & (EPOLLIN | EPOLLOUT)) != 0;
    }
    if (!side.registered) {
        side.registered = host_.loop().add(fd, mask, &side);
        side.mask = mask;
        return;
    }
    if (mask != side.mask || rearm) {
        host_.loop().modify(fd, mask, &side);
        side.mask = mask;
    }
}

void RelayConnection::update_interest()
{
    uint32_t client_mask = 0;
    uint32_t target_mask = 0;
    switch (phase_) {
    case Phase::closed:
        return;
    case Phase::handshake:
        client_mask = EPOLLIN;
        break;
    case Phase::resolving:
        break;
    case Phase::connecting:
        target_mask = EPOLLOUT;
        break;
    case Phase::hop:
        target_mask = kIn | (target_out_.empty() ? 0 : kOut);
        break;
    case Phase::refusing:
        client_mask = EPOLLOUT;
        break;
    case Phase::relaying:
        client_mask = (upstream_->wants_source() ? kIn : 0) | (downstream_->wants_destination() ? kOut : 0);
        target_mask = (downstream_->wants_source() ? kIn : 0) | (upstream_->wants_destination() ? kOut : 0);
        break;
    }
    if (!client_out_.empty())
        client_mask |= EPOLLOUT;
    if (client_)
        watch(client_side_, client_.get(), client_mask);
    if (target_)
        watch(target_side_, target_.get(), target_mask);
}

} // namespace relays

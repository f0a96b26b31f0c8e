#include "relays/core/relay_connection.h"

#include "relays/core/connection_io.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace relays {

RelayConnection::RelayConnection(ConnectionHost& host, const ServiceConfig& config, uint64_t id,
                                 platform::UniqueFd client, std::string peer, AddressKey address)
    : host_(host), config_(config), id_(id), peer_(std::move(peer)), address_(address), client_(std::move(client)),
      handshake_(config.client_login.user, config.client_login.password)
{
}

RelayConnection::~RelayConnection()
{
    close();
}

bool RelayConnection::start(const char* refusal)
{
    handshake_deadline_ = Clock::now() + config_.handshake_timeout;
    if (tls_side_ != TlsSide::client)
        set_no_delay(client_.get());
    update_interest();
    if (!client_side_.registered) {
        host_.log(name() + " dropped: cannot watch the client (" + std::strerror(errno) + ")");
        close();
        return false;
    }
    host_.wake_at(id_, handshake_deadline_);
    if (refusal)
        refuse(std::string{5, static_cast<char>(0xFF)}, refusal);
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
    // While connecting, the next address is started before the deadline.
    if (phase_ == Phase::connecting && race_) {
        std::optional<Clock::time_point> next = race_->next_start();
        if (next && *next < handshake_deadline_)
            return *next;
    }
    return handshake_deadline_;
}

void RelayConnection::time_out()
{
    if (phase_ == Phase::closed)
        return;
    if (phase_ == Phase::connecting && race_ && Clock::now() < handshake_deadline_) {
        race_->wake();
        if (phase_ == Phase::connecting)
            host_.wake_at(id_, deadline());
        return;
    }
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
    // Closed, not destroyed: its watchers may still be named in this batch
    // of events; it goes with the connection.
    if (tls_)
        tls_->close();
    if (race_)
        race_->close();
    upstream_.reset();
    downstream_.reset();
    tls_relay_.reset();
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
        if (events & (EPOLLERR | EPOLLHUP))
            close();
        else
            finish_refusal(events);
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
        if (step.login != ServerStep::Login::none) {
            // Checked after the comparison, so a login that comes while its
            // address backs off is refused as wrong whatever it was (and
            // not counted): the answer tells the client nothing.
            auto verdict = host_.login_checked(address_, step.login == ServerStep::Login::accepted);
            if (verdict == ConnectionHost::LoginVerdict::backing_off) {
                refuse(std::string("\x01\x01", 2), nullptr);
                return;
            }
        }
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
    if (reason)
        host_.log(name() + " refused: " + reason);
    client_out_ += output;
    phase_ = Phase::refusing;
    client_in_.clear();
    finish_refusal(0);
}

// Once the answer is out, the client is told the stream ends and what it
// still sends is read and dropped until it closes (or the handshake time-out
// comes): closing with unread bytes would reset the connection, and the
// client could lose the answer that says why.
void RelayConnection::finish_refusal(uint32_t events)
{
    if (!flush(client_.get(), client_out_))
        return;
    if (!client_out_.empty()) {
        update_interest();
        return;
    }
    if (!answer_sent_) {
        answer_sent_ = true;
        ::shutdown(client_.get(), SHUT_WR);
    }
    if (events & EPOLLIN) {
        char discard[kReadChunk];
        ssize_t got = ::recv(client_.get(), discard, sizeof discard, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            close();
            return;
        }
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

std::string RelayConnection::client_address() const
{
    // "ADDRESS:PORT" or "[ADDRESS]:PORT".
    if (peer_.starts_with("[")) {
        size_t close = peer_.find(']');
        return peer_.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return peer_.substr(0, peer_.rfind(':'));
}

void RelayConnection::fail_request(SocksReply reply, const std::string& reason)
{
    host_.log(name() + " to " + loggable_target(request_) + " failed: " + reason);
    answer_and_end(reply);
}

// The destination rules do not allow the target: the client is told so,
// and the log hears of it sparingly (a client may ask again and again).
void RelayConnection::refuse_destination(const std::string& reason)
{
    host_.log_refusal(client_address(), name() + " to " + loggable_target(request_) + " refused: " + reason);
    answer_and_end(SocksReply::not_allowed);
}

void RelayConnection::answer_and_end(SocksReply reply)
{
    if (target_side_.registered)
        host_.loop().remove(target_.get());
    target_side_.registered = false;
    target_.reset();
    if (tls_ && tls_side_ == TlsSide::target)
        tls_->close();
    client_out_ += socks5_reply(reply);
    phase_ = Phase::refusing;
    finish_refusal(0);
}

// --- relaying ---

void RelayConnection::established()
{
    // The client's success reply travels in front of the target's bytes
    // (after any handshake answer the client's socket has not taken yet).
    std::string to_client = client_out_ + socks5_reply(SocksReply::succeeded) + target_in_;
    if (tls_) {
        if (!take_over_tls(std::move(client_in_), std::move(to_client)))
            return;
    } else {
        upstream_.emplace(host_.pipes(), std::move(client_in_));
        downstream_.emplace(host_.pipes(), std::move(to_client));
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
    if (tls_relay_) {
        relay_tls();
        return;
    }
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
        client_mask = client_out_.empty() ? kIn : kOut;
        break;
    case Phase::relaying:
        if (tls_relay_) {
            uint32_t network = tls_relay_->network_events();
            uint32_t plain = tls_relay_->plain_events();
            client_mask = tls_side_ == TlsSide::client ? network : plain;
            target_mask = tls_side_ == TlsSide::client ? plain : network;
            break;
        }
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

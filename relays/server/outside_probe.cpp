/*
 * Runs repeated connection tries as a state machine on the event loop. on_time() opens a try and
 * ends a late one; start_try() gets addresses at once from a literal or later through resolved(),
 * connect_next() walks them, and connect_done() hears how a pending connect ended. The outcome
 * goes through finish(), which clears the try's state and records the result.
 */
#include "relays/server/outside_probe.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace relays {
namespace {

std::string destination_text(const std::string& host, uint16_t port)
{
    bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace

OutsideProbe::OutsideProbe(EventLoop& loop, Settings settings, Log log)
    : loop_(loop), settings_(std::move(settings)), log_(std::move(log)), next_try_(Clock::now())
{
    if (resolver_.event_fd() >= 0)
        resolver_watched_ = loop_.add(resolver_.event_fd(), EPOLLIN, &resolver_call_);
}

OutsideProbe::~OutsideProbe()
{
    close_socket();
    if (resolver_watched_)
        loop_.remove(resolver_.event_fd());
}

OutsideProbe::Clock::time_point OutsideProbe::next_deadline() const
{
    return trying_ ? try_deadline_ : next_try_;
}

void OutsideProbe::on_time(Clock::time_point now)
{
    // The late try is ended first, so that a new one can start in the same call when the interval
    // is no longer than the time-out.
    if (trying_ && now >= try_deadline_)
        finish(false, "no connection within " + std::to_string(settings_.timeout.count()) + " ms");
    if (!trying_ && now >= next_try_)
        start_try(now);
}

void OutsideProbe::start_try(Clock::time_point now)
{
    trying_ = true;
    ++ticket_;
    try_deadline_ = now + settings_.timeout;
    // Counted from this start, not from the end: with 5000 ms and 2000 ms, a try begun at 0 times
    // out at 2000 and the next is due at 5000.
    next_try_ = now + settings_.interval;
    last_error_ = 0;
    addresses_ = numeric_addresses(settings_.host, settings_.port, AF_UNSPEC);
    bool literal = !addresses_.empty();
    if (literal) {
        connect_next();
        return;
    }
    if (!resolver_watched_) {
        finish(false, "cannot look names up");
        return;
    }
    resolver_.resolve(ticket_, settings_.host, settings_.port, AF_UNSPEC);
}

void OutsideProbe::resolved()
{
    for (Resolution& resolution : resolver_.take_results()) {
        // A look-up may answer after its try has timed out; by then trying_ is false or ticket_
        // has moved on.
        if (!trying_ || resolution.ticket != ticket_ || socket_)
            continue;
        if (resolution.addresses.empty()) {
            finish(false, settings_.host + " does not resolve (" + resolution.error + ")");
            continue;
        }
        addresses_ = std::move(resolution.addresses);
        connect_next();
    }
}

// Tries the allowed addresses in turn, each with what is left of the try's
// time.
void OutsideProbe::connect_next()
{
    close_socket();
    bool literal = parse_ip(settings_.host).has_value();
    while (next_address_ < addresses_.size()) {
        const SocketAddress& address = addresses_[next_address_++];
        if (!settings_.rules.check_address(address.storage, !literal).allowed)
            continue;
        socket_.reset(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!socket_) {
            last_error_ = errno;
            continue;
        }
        if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
            finish(true, {});
            return;
        }
        // EINPROGRESS is the usual result on a non-blocking socket. The loop calls connect_done()
        // once the socket turns writable, which happens on failure too.
        if (errno == EINPROGRESS && loop_.add(socket_.get(), EPOLLOUT, &socket_call_))
            return;
        last_error_ = errno;
        socket_.reset();
    }
    std::string why = last_error_ != 0 ? std::strerror(last_error_) : "no address the destination rules allow";
    finish(false, "cannot connect to " + destination_text(settings_.host, settings_.port) + ": " + why);
}

void OutsideProbe::connect_done()
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error == 0) {
        finish(true, {});
        return;
    }
    // next_address_ is already past the failed address, so the try goes on with the one after it.
    last_error_ = error;
    connect_next();
}

void OutsideProbe::close_socket()
{
    if (!socket_)
        return;
    loop_.remove(socket_.get());
    socket_.reset();
}

void OutsideProbe::finish(bool reached, std::string why)
{
    close_socket();
    trying_ = false;
    addresses_.clear();
    next_address_ = 0;
    std::string state = reached ? "reached " + destination_text(settings_.host, settings_.port)
                                : "cannot reach the outside: " + why;
    // Compared before reachable_ is overwritten below: the first result and each change are
    // logged, and a steady state adds no lines.
    if (!decided_ || reached != reachable_)
        log_(std::string("health: ") + state);
    decided_ = true;
    reachable_ = reached;
    state_ = std::move(state);
}

} // namespace relays

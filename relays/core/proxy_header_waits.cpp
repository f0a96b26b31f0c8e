#include "relays/core/proxy_header_waits.h"

#include <sys/epoll.h>

#include <cerrno>
#include <cstring>

namespace relays {

struct ProxyHeaderWaits::Wait final : Watcher {
    Wait(ProxyHeaderWaits& owner, Client client, Clock::time_point deadline)
        : owner(owner), client(std::move(client)), deadline(deadline)
    {
    }
    void on_events(uint32_t) override { owner.read(at); }

    ProxyHeaderWaits& owner;
    Client client;
    Clock::time_point deadline;
    std::string bytes;  // of the header, taken so far
    Waiting::iterator at;
    bool watched = false;
};

ProxyHeaderWaits::ProxyHeaderWaits(EventLoop& loop, Arrived arrived, Dropped dropped)
    : loop_(loop), arrived_(std::move(arrived)), dropped_(std::move(dropped))
{
}

ProxyHeaderWaits::~ProxyHeaderWaits()
{
    for (auto& wait : waiting_) {
        if (wait->watched)
            loop_.remove(wait->client.fd.get());
    }
}

bool ProxyHeaderWaits::add(Client client, Clock::time_point deadline)
{
    waiting_.push_back(std::make_unique<Wait>(*this, std::move(client), deadline));
    auto at = std::prev(waiting_.end());
    Wait& wait = **at;
    wait.at = at;
    wait.watched = loop_.add(wait.client.fd.get(), EPOLLIN, &wait);
    if (!wait.watched) {
        drop(at, std::string("cannot watch it (") + std::strerror(errno) + ")");
        return false;
    }
    return true;
}

std::optional<ProxyHeaderWaits::Clock::time_point> ProxyHeaderWaits::next_deadline() const
{
    if (waiting_.empty())
        return std::nullopt;
    return waiting_.front()->deadline;
}

void ProxyHeaderWaits::expire(Clock::time_point now)
{
    while (!waiting_.empty() && waiting_.front()->deadline <= now)
        drop(waiting_.begin(), "no whole PROXY header within the handshake time-out");
}

void ProxyHeaderWaits::close_all()
{
    while (!waiting_.empty()) {
        release(waiting_.begin());
        dropped_({});
    }
}

void ProxyHeaderWaits::collect()
{
    finished_.clear();
}

std::unique_ptr<ProxyHeaderWaits::Wait> ProxyHeaderWaits::release(Waiting::iterator at)
{
    std::unique_ptr<Wait> wait = std::move(*at);
    waiting_.erase(at);
    if (wait->watched)
        loop_.remove(wait->client.fd.get());
    wait->watched = false;
    return wait;
}

void ProxyHeaderWaits::drop(Waiting::iterator at, std::string_view why)
{
    // Said before the client sees its connection end.
    dropped_((*at)->client.peer + " dropped: " + std::string(why));
    std::unique_ptr<Wait> wait = release(at);
    wait->client.fd.reset();
    finished_.push_back(std::move(wait));
}

// Reads what has come without taking it, then takes only the header's
// bytes: all of them while it is incomplete (every byte so far is header),
// up to its end once it is whole. Each report takes at least one byte or
// ends the wait, so a level-triggered report never spins.
void ProxyHeaderWaits::read(Waiting::iterator at)
{
    Wait& wait = **at;
    char peeked[kMostProxyHeaderBytes];
    size_t room = kMostProxyHeaderBytes - wait.bytes.size();
    ssize_t got = ::recv(wait.client.fd.get(), peeked, room, MSG_PEEK);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (got <= 0) {
        drop(at, got == 0 ? "the stream ended before a whole PROXY header"
                          : std::string("receive failed before a whole PROXY header (") + std::strerror(errno) + ")");
        return;
    }
    std::string seen = wait.bytes + std::string(peeked, static_cast<size_t>(got));
    ProxyHeaderParse parse = parse_proxy_header(seen);
    if (parse.status == ProxyHeaderParse::Status::invalid) {
        drop(at, std::string("no valid PROXY header: ") + parse.reason);
        return;
    }
    size_t take = parse.status == ProxyHeaderParse::Status::complete ? parse.length - wait.bytes.size()
                                                                     : static_cast<size_t>(got);
    // The bytes were there a moment ago and nobody else reads the socket.
    ssize_t taken = ::recv(wait.client.fd.get(), peeked, take, 0);
    if (taken != static_cast<ssize_t>(take)) {
        drop(at, "receive failed while taking the PROXY header");
        return;
    }
    if (parse.status == ProxyHeaderParse::Status::incomplete) {
        wait.bytes.append(peeked, take);
        return;
    }
    std::unique_ptr<Wait> done = release(at);
    Client client = std::move(done->client);
    finished_.push_back(std::move(done));
    arrived_(std::move(client), parse.header);
}

} // namespace relays

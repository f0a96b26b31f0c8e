#include "relays/core/connect_race.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>

namespace relays {

ConnectRace::ConnectRace(EventLoop& loop, std::vector<SocketAddress> addresses,
                         const std::optional<SocketAddress>& preferred, Won won, Lost lost)
    : loop_(loop), addresses_(std::move(addresses)), preferred_(preferred), won_(std::move(won)),
      lost_(std::move(lost))
{
}

ConnectRace::~ConnectRace()
{
    close();
}

std::vector<SocketAddress> ConnectRace::ordered(std::vector<SocketAddress> addresses,
                                                const std::optional<SocketAddress>& preferred)
{
    return platform::preferred_then_interleaved(addresses, preferred);
}

void ConnectRace::start()
{
    if (over_ || race_)
        return;
    platform::StaggeredConnect::Options options;
    options.preferred = preferred_;
    options.watch = this;
    race_.emplace(addresses_, options);
    report();
}

void ConnectRace::wake()
{
    std::optional<Clock::time_point> due = next_start();
    if (!due)
        return;
    const Clock::time_point now = Clock::now();
    if (now < *due)
        return;
    race_->advance(now);
    report();
}

std::optional<ConnectRace::Clock::time_point> ConnectRace::next_start() const
{
    if (over_ || !race_)
        return std::nullopt;
    return race_->next_deadline();
}

void ConnectRace::close()
{
    over_ = true;
    race_.reset();  // unwatches and closes every socket still connecting
}

bool ConnectRace::watch(int socket)
{
    attempts_.push_back(std::make_unique<Attempt>(*this, socket));
    if (loop_.add(socket, EPOLLOUT, attempts_.back().get()))
        return true;
    const int error = errno;
    attempts_.pop_back();
    errno = error;
    return false;
}

void ConnectRace::unwatch(int socket)
{
    auto it = std::find_if(attempts_.begin(), attempts_.end(),
                           [&](const auto& attempt) { return attempt->socket == socket; });
    if (it == attempts_.end())
        return;
    loop_.remove(socket);
    (*it)->socket = -1;
}

void ConnectRace::attempt_ready()
{
    if (over_ || !race_)
        return;
    race_->advance();
    report();
}

void ConnectRace::report()
{
    if (over_ || !race_)
        return;
    if (race_->won()) {
        platform::UniqueFd socket = race_->take_socket();
        const SocketAddress address = race_->tries()[*race_->winner()].address;
        close();
        won_(std::move(socket), address);
        return;
    }
    if (race_->lost()) {
        const int error = race_->last_error();
        close();
        lost_(error ? error : EHOSTUNREACH);
    }
}

} // namespace relays

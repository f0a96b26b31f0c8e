#include "relays/core/connect_race.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace relays {
namespace {

bool same_address(const SocketAddress& one, const SocketAddress& other)
{
    return one.length == other.length && std::memcmp(&one.storage, &other.storage, one.length) == 0;
}

} // namespace

ConnectRace::ConnectRace(EventLoop& loop, std::vector<SocketAddress> addresses,
                         const std::optional<SocketAddress>& preferred, Won won, Lost lost)
    : loop_(loop), addresses_(ordered(std::move(addresses), preferred)), won_(std::move(won)), lost_(std::move(lost))
{
    if (addresses_.size() > kMostAddresses)
        addresses_.resize(kMostAddresses);
}

ConnectRace::~ConnectRace()
{
    close();
}

std::vector<SocketAddress> ConnectRace::ordered(std::vector<SocketAddress> addresses,
                                                const std::optional<SocketAddress>& preferred)
{
    std::vector<SocketAddress> result;
    result.reserve(addresses.size());
    if (preferred) {
        auto it = std::find_if(addresses.begin(), addresses.end(),
                               [&](const SocketAddress& address) { return same_address(address, *preferred); });
        if (it != addresses.end()) {
            result.push_back(*it);
            addresses.erase(it);
        }
    }
    for (const SocketAddress& address : platform::interleave_families(addresses))
        result.push_back(address);
    return result;
}

void ConnectRace::start()
{
    start_next();
    finish_if_lost();
}

void ConnectRace::wake()
{
    if (over_ || next_ >= addresses_.size() || Clock::now() < next_start_)
        return;
    start_next();
    finish_if_lost();
}

std::optional<ConnectRace::Clock::time_point> ConnectRace::next_start() const
{
    if (over_ || next_ >= addresses_.size())
        return std::nullopt;
    return next_start_;
}

void ConnectRace::close()
{
    over_ = true;
    for (auto& attempt : attempts_)
        end_attempt(*attempt);
}

// Starts connecting to the next address; one that fails at once is
// followed by the next at once.
void ConnectRace::start_next()
{
    while (next_ < addresses_.size()) {
        size_t index = next_++;
        const SocketAddress& address = addresses_[index];
        platform::UniqueFd socket(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!socket) {
            last_error_ = errno;
            continue;
        }
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 &&
            errno != EINPROGRESS) {
            last_error_ = errno;
            continue;
        }
        auto attempt = std::make_unique<Attempt>(*this, std::move(socket), index);
        if (!loop_.add(attempt->socket.get(), EPOLLOUT, attempt.get())) {
            last_error_ = errno;
            continue;
        }
        attempts_.push_back(std::move(attempt));
        next_start_ = Clock::now() + kStagger;
        return;
    }
}

void ConnectRace::attempt_ready(Attempt& attempt)
{
    if (over_ || !attempt.socket)
        return;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(attempt.socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error == 0) {
        loop_.remove(attempt.socket.get());
        platform::UniqueFd socket = std::move(attempt.socket);
        const SocketAddress address = addresses_[attempt.address];
        close();
        won_(std::move(socket), address);
        return;
    }
    last_error_ = error;
    end_attempt(attempt);
    // A failure starts the next address at once.
    start_next();
    finish_if_lost();
}

void ConnectRace::end_attempt(Attempt& attempt)
{
    if (!attempt.socket)
        return;
    loop_.remove(attempt.socket.get());
    attempt.socket.reset();
}

bool ConnectRace::pending() const
{
    return std::any_of(attempts_.begin(), attempts_.end(), [](const auto& attempt) { return bool(attempt->socket); });
}

void ConnectRace::finish_if_lost()
{
    if (over_ || pending() || next_ < addresses_.size())
        return;
    over_ = true;
    lost_(last_error_ ? last_error_ : EHOSTUNREACH);
}

} // namespace relays

#include "platform/staggered_connect.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::vector<StreamAddress> StaggeredConnect::ordered(const std::vector<StreamAddress>& addresses)
{
    std::vector<StreamAddress> out = interleave_families(addresses);
    if (out.size() > kMostAddresses)
        out.resize(kMostAddresses);
    return out;
}

StaggeredConnect::StaggeredConnect(const std::vector<StreamAddress>& addresses, Clock::duration attempt_limit,
                                   Clock::time_point now)
    : attempt_limit_(attempt_limit)
{
    for (const StreamAddress& address : ordered(addresses))
        tries_.push_back({address, Fate::Untried, 0});
    start_next(now);
}

bool StaggeredConnect::lost() const
{
    return !winner_ && pending_.empty() && next_ >= tries_.size();
}

void StaggeredConnect::start_next(Clock::time_point now)
{
    // Connects that fail at once hand over to the next address at once.
    while (!winner_ && next_ < tries_.size()) {
        Try& attempt = tries_[next_];
        const size_t index = next_++;
        UniqueFd socket(::socket(attempt.address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!socket) {
            attempt.fate = Fate::Failed;
            attempt.error = errno;
            continue;
        }
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&attempt.address.storage),
                      attempt.address.length) == 0) {
            attempt.fate = Fate::Connecting;
            pending_.push_back({index, std::move(socket), now});
            win(pending_.size() - 1);
            return;
        }
        if (errno != EINPROGRESS) {
            attempt.fate = Fate::Failed;
            attempt.error = errno;
            continue;
        }
        attempt.fate = Fate::Connecting;
        pending_.push_back({index, std::move(socket), now});
        next_start_ = now + kStagger;
        return;
    }
}

void StaggeredConnect::finish(size_t pending, Fate fate, int error)
{
    Try& attempt = tries_[pending_[pending].index];
    attempt.fate = fate;
    attempt.error = error;
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(pending));
}

void StaggeredConnect::win(size_t pending)
{
    winner_ = pending_[pending].index;
    tries_[*winner_].fate = Fate::Connected;
    winning_socket_ = std::move(pending_[pending].socket);
    for (Pending& other : pending_)
        if (other.socket)
            tries_[other.index].fate = Fate::Closed;
    pending_.clear();  // closes the others
}

void StaggeredConnect::advance(Clock::time_point now)
{
    if (winner_)
        return;
    std::vector<pollfd> polled;
    for (const Pending& attempt : pending_)
        polled.push_back({attempt.socket.get(), POLLOUT, 0});
    if (!polled.empty() && ::poll(polled.data(), polled.size(), 0) < 0)
        return;
    bool failed = false;
    // From the back, so that erasing keeps the earlier positions.
    for (size_t i = polled.size(); i-- > 0;) {
        if (polled[i].revents != 0) {
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(polled[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            if (error == 0) {
                win(i);
                return;
            }
            finish(i, Fate::Failed, error);
            failed = true;
        } else if (now - pending_[i].started >= attempt_limit_) {
            finish(i, Fate::TimedOut, ETIMEDOUT);
            failed = true;
        }
    }
    if (failed || pending_.empty() || now >= next_start_)
        start_next(now);
}

std::vector<int> StaggeredConnect::waiting_sockets() const
{
    std::vector<int> sockets;
    for (const Pending& attempt : pending_)
        sockets.push_back(attempt.socket.get());
    return sockets;
}

std::optional<StaggeredConnect::Clock::time_point> StaggeredConnect::next_deadline() const
{
    if (winner_ || lost())
        return std::nullopt;
    std::optional<Clock::time_point> deadline;
    if (next_ < tries_.size())
        deadline = next_start_;
    for (const Pending& attempt : pending_)
        if (!deadline || attempt.started + attempt_limit_ < *deadline)
            deadline = attempt.started + attempt_limit_;
    return deadline;
}

std::string StaggeredConnect::summary() const
{
    std::string text;
    for (const Try& attempt : tries_) {
        if (attempt.fate == Fate::Untried)
            continue;
        if (!text.empty())
            text += ", ";
        text += attempt.address.text();
        switch (attempt.fate) {
        case Fate::Connected: text += " connected"; break;
        case Fate::Connecting: text += " connecting"; break;
        case Fate::TimedOut: text += " timed out"; break;
        case Fate::Closed: text += " left for another"; break;
        case Fate::Failed: {
            char buffer[128];
            text += std::string(" failed (") + ::strerror_r(attempt.error, buffer, sizeof buffer) + ")";
            break;
        }
        case Fate::Untried: break;
        }
    }
    return text;
}

} // namespace platform

#include "platform/staggered_connect.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::vector<StreamAddress> StaggeredConnect::ordered(const std::vector<StreamAddress>& addresses,
                                                     const std::optional<StreamAddress>& preferred)
{
    std::vector<StreamAddress> out = preferred_then_interleaved(addresses, preferred);
    if (out.size() > kMostAddresses)
        out.resize(kMostAddresses);
    return out;
}

StaggeredConnect::StaggeredConnect(const std::vector<StreamAddress>& addresses, Clock::duration attempt_limit,
                                   Clock::time_point now)
    : StaggeredConnect(addresses, Options{attempt_limit, std::nullopt, nullptr}, now)
{
}

StaggeredConnect::StaggeredConnect(const std::vector<StreamAddress>& addresses, const Options& options,
                                   Clock::time_point now)
    : attempt_limit_(options.attempt_limit), watch_(options.watch)
{
    for (const StreamAddress& address : ordered(addresses, options.preferred))
        tries_.push_back({address, Fate::Untried, 0});
    start_next(now);
}

StaggeredConnect::~StaggeredConnect()
{
    for (const Pending& attempt : pending_)
        unwatch(attempt);
}

bool StaggeredConnect::lost() const
{
    return !winner_ && pending_.empty() && next_ >= tries_.size();
}

void StaggeredConnect::start_next(Clock::time_point now)
{
    // Connects that fail at once hand over to the next address at once.
    while (!winner_ && next_ < tries_.size()) {
        const size_t index = next_++;
        const StreamAddress& address = tries_[index].address;
        UniqueFd socket(::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!socket) {
            fail(index, Fate::Failed, errno);
            continue;
        }
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
            win(index, std::move(socket));
            return;
        }
        if (errno != EINPROGRESS) {
            fail(index, Fate::Failed, errno);
            continue;
        }
        if (watch_ && !watch_->watch(socket.get())) {
            fail(index, Fate::Failed, errno);
            continue;
        }
        tries_[index].fate = Fate::Connecting;
        pending_.push_back({index, std::move(socket), now});
        next_start_ = now + kStagger;
        return;
    }
}

void StaggeredConnect::fail(size_t index, Fate fate, int error)
{
    tries_[index].fate = fate;
    tries_[index].error = error;
    last_error_ = error;
}

void StaggeredConnect::finish(size_t pending, Fate fate, int error)
{
    unwatch(pending_[pending]);
    fail(pending_[pending].index, fate, error);
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(pending));
}

void StaggeredConnect::win(size_t index, UniqueFd socket)
{
    winner_ = index;
    tries_[index].fate = Fate::Connected;
    winning_socket_ = std::move(socket);
    for (const Pending& other : pending_) {
        unwatch(other);
        if (other.index != index)
            tries_[other.index].fate = Fate::Closed;
    }
    pending_.clear();  // closes the others
}

void StaggeredConnect::unwatch(const Pending& attempt)
{
    if (watch_ && attempt.socket)
        watch_->unwatch(attempt.socket.get());
}

std::optional<StaggeredConnect::Clock::time_point> StaggeredConnect::time_out_of(const Pending& attempt) const
{
    if (attempt_limit_ == kNoAttemptLimit)
        return std::nullopt;
    return attempt.started + attempt_limit_;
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
        const std::optional<Clock::time_point> time_out = time_out_of(pending_[i]);
        if (polled[i].revents != 0) {
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(polled[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            if (error == 0) {
                UniqueFd socket = std::move(pending_[i].socket);
                const size_t index = pending_[i].index;
                if (watch_)
                    watch_->unwatch(socket.get());
                win(index, std::move(socket));
                return;
            }
            finish(i, Fate::Failed, error);
            failed = true;
        } else if (time_out && now >= *time_out) {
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
    for (const Pending& attempt : pending_) {
        const std::optional<Clock::time_point> time_out = time_out_of(attempt);
        if (time_out && (!deadline || *time_out < *deadline))
            deadline = time_out;
    }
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

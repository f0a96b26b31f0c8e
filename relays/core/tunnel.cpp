#include "relays/core/tunnel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace relays {
namespace {

constexpr int kRounds = 4;

} // namespace

std::optional<SpliceDirection> SpliceDirection::open(size_t pipe_bytes, std::string pending, std::string& error)
{
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    platform::UniqueFd read_end(ends[0]);
    platform::UniqueFd write_end(ends[1]);
    // Past the user's share of pipe memory the kernel refuses a larger
    // pipe; the default size still works, only with more system calls.
    ::fcntl(write_end.get(), F_SETPIPE_SZ, static_cast<int>(pipe_bytes));
    int capacity = ::fcntl(write_end.get(), F_GETPIPE_SZ);
    if (capacity <= 0) {
        error = std::string("pipe size: ") + std::strerror(errno);
        return std::nullopt;
    }
    return SpliceDirection(std::move(read_end), std::move(write_end), static_cast<size_t>(capacity),
                           std::move(pending));
}

void SpliceDirection::fail(const char* what)
{
    error_ = std::string(what) + ": " + std::strerror(errno);
}

// Moves bytes source -> pipe, then pipe -> destination, once each. False
// on an error of either end.
bool SpliceDirection::move_once(int source, int destination)
{
    if (!pending_.empty()) {
        ssize_t written = ::write(write_end_.get(), pending_.data(), pending_.size());
        if (written < 0 && errno != EAGAIN) {
            fail("pipe write");
            return false;
        }
        if (written > 0) {
            pending_.erase(0, static_cast<size_t>(written));
            in_pipe_ += static_cast<size_t>(written);
        }
    }
    if (pending_.empty() && !source_ended_ && !pipe_full_ && in_pipe_ < capacity_) {
        ssize_t got = ::splice(source, nullptr, write_end_.get(), nullptr, capacity_ - in_pipe_,
                               SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (got == 0) {
            source_ended_ = true;
        } else if (got > 0) {
            in_pipe_ += static_cast<size_t>(got);
            moved_ += static_cast<size_t>(got);
        } else if (errno != EAGAIN) {
            fail("receive");
            return false;
        } else if (in_pipe_ > 0) {
            // A pipe counts its slots, not only its bytes: small segments
            // can fill it early. The source waits until bytes leave.
            pipe_full_ = true;
        }
    }
    if (in_pipe_ > 0) {
        ssize_t sent = ::splice(read_end_.get(), nullptr, destination, nullptr, in_pipe_,
                                SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (sent > 0) {
            pipe_full_ = false;
            in_pipe_ -= static_cast<size_t>(sent);
            moved_ += static_cast<size_t>(sent);
        } else if (sent < 0 && errno != EAGAIN) {
            fail("send");
            return false;
        }
    }
    return true;
}

SpliceDirection::Progress SpliceDirection::pump(int source, int destination)
{
    moved_ = 0;
    if (finished_)
        return Progress::finished;
    // A few rounds while both ends keep up: fewer trips through the event
    // loop for a busy connection, and still a turn for the others soon.
    for (int round = 0; round < kRounds; ++round) {
        size_t moved_before = moved_;
        if (!move_once(source, destination))
            return Progress::failed;
        if (moved_ == moved_before || source_ended_ || pipe_full_)
            break;
    }
    if (source_ended_ && in_pipe_ == 0 && pending_.empty()) {
        // The other side learns that this direction is over; the other
        // direction goes on.
        ::shutdown(destination, SHUT_WR);
        finished_ = true;
        read_end_.reset();
        write_end_.reset();
        return Progress::finished;
    }
    return Progress::open;
}

bool SpliceDirection::wants_source() const
{
    return !finished_ && !source_ended_ && !pipe_full_ && pending_.empty() && in_pipe_ < capacity_;
}

bool SpliceDirection::wants_destination() const
{
    return !finished_ && (in_pipe_ > 0 || !pending_.empty());
}

} // namespace relays

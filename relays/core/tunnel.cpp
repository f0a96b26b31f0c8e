#include "relays/core/tunnel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace relays {
namespace {

constexpr int kRounds = 4;
// What a copying direction reads at once (and so holds at most).
constexpr size_t kCopyBytes = 64 * 1024;

} // namespace

SpliceDirection::~SpliceDirection()
{
    give_back_if_empty();
}

void SpliceDirection::give_back_if_empty()
{
    if (pipe_ && in_pipe_ == 0) {
        pipes_.give_back(std::move(*pipe_));
        pipe_.reset();
    }
}

void SpliceDirection::fail(const char* what)
{
    error_ = std::string(what) + ": " + std::strerror(errno);
}

// Moves bytes source -> pipe, then pipe -> destination, once each. False
// on an error of either end, or when no pipe can be had.
bool SpliceDirection::move_once(int source, int destination)
{
    if (!pipe_ && !copying_) {
        PipePool::Pipe pipe;
        switch (pipes_.take(pipe, error_)) {
        case PipePool::Outcome::pipe:
            pipe_ = std::move(pipe);
            break;
        case PipePool::Outcome::copy:
            copying_ = true;
            break;
        case PipePool::Outcome::error:
            return false;
        }
    }
    if (copying_)
        return copy_once(source, destination);
    int write_end = pipe_->write_end.get();
    if (!pending_.empty()) {
        ssize_t written = ::write(write_end, pending_.data(), pending_.size());
        if (written < 0 && errno != EAGAIN) {
            fail("pipe write");
            return false;
        }
        if (written > 0) {
            pending_.erase(0, static_cast<size_t>(written));
            in_pipe_ += static_cast<size_t>(written);
        }
    }
    if (pending_.empty() && !source_ended_ && !pipe_full_ && in_pipe_ < pipe_->capacity) {
        ssize_t got = ::splice(source, nullptr, write_end, nullptr, pipe_->capacity - in_pipe_,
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
        ssize_t sent = ::splice(pipe_->read_end.get(), nullptr, destination, nullptr, in_pipe_,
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

// Reads a buffer's worth from the source once all read before has gone,
// then sends what it holds, once each. False on an error of either end.
bool SpliceDirection::copy_once(int source, int destination)
{
    if (pending_.empty() && !source_ended_) {
        pending_.resize(kCopyBytes);
        ssize_t got = ::recv(source, pending_.data(), kCopyBytes, MSG_DONTWAIT);
        pending_.resize(got > 0 ? static_cast<size_t>(got) : 0);
        if (got == 0) {
            source_ended_ = true;
        } else if (got > 0) {
            moved_ += static_cast<size_t>(got);
        } else if (errno != EAGAIN) {
            fail("receive");
            return false;
        }
    }
    if (!pending_.empty()) {
        ssize_t sent = ::send(destination, pending_.data(), pending_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            pending_.erase(0, static_cast<size_t>(sent));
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
    if (pending_.empty()) {
        give_back_if_empty();
        if (copying_) {
            // Empty: a pipe is asked for again next time, and a waiting
            // connection keeps no buffer.
            copying_ = false;
            std::string().swap(pending_);
        }
    }
    if (source_ended_ && in_pipe_ == 0 && pending_.empty()) {
        // The other side learns that this direction is over; the other
        // direction goes on.
        ::shutdown(destination, SHUT_WR);
        finished_ = true;
        return Progress::finished;
    }
    return Progress::open;
}

bool SpliceDirection::wants_source() const
{
    // Without a pipe, the next one has room.
    return !finished_ && !source_ended_ && !pipe_full_ && pending_.empty() &&
           (!pipe_ || in_pipe_ < pipe_->capacity);
}

bool SpliceDirection::wants_destination() const
{
    return !finished_ && (in_pipe_ > 0 || !pending_.empty());
}

} // namespace relays

/*
 * Makes a FIFO, keeps both of its ends open and turns the bytes arriving on it into whole lines.
 * Bytes after the last newline stay in pending_ for the next pass or call, so a line split over
 * two reads comes out in one piece. If any step of the set-up fails, take returns an empty list at
 * once.
 */
#include "open_announcements.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <utility>

namespace demo {

OpenAnnouncements::OpenAnnouncements(std::string path) : path_(std::move(path))
{
    if (::mkfifo(path_.c_str(), 0600) != 0)
        return;
    // The read end first and non-blocking: opening the write end then
    // finds a reader and does not block either.
    read_end_.reset(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (read_end_)
        write_end_.reset(::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
}

std::vector<std::string> OpenAnnouncements::take(std::chrono::milliseconds timeout)
{
    std::vector<std::string> lines;
    if (!ok())
        return lines;
    // A fixed point in time, so a wake-up for half a line does not start the wait anew.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(read_end_.get(), buffer, sizeof buffer)) > 0)
            pending_.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t newline; (newline = pending_.find('\n')) != std::string::npos;) {
            lines.push_back(pending_.substr(0, newline));
            pending_.erase(0, newline + 1);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // With a timeout of 0 the FIFO is still drained once before this returns.
        if (!lines.empty() || left.count() <= 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return lines;
        pollfd wait{read_end_.get(), POLLIN, 0};
        ::poll(&wait, 1, static_cast<int>(left.count()));
    }
}

} // namespace demo

/*
 * Chooses once, from the descriptor's type, how to write without waiting, then sends each log line
 * that way or counts it as lost. write() builds the stamped text and put() makes a single attempt.
 */
#include "relays/server/nonblocking_log.h"

#include "relays/server/bounded_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace relays {

NonblockingLog::NonblockingLog(int fd) : fd_(fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return;
    if (S_ISSOCK(status.st_mode)) {
        way_ = Way::send;
    } else if (S_ISREG(status.st_mode)) {
        way_ = Way::write;
    } else if (S_ISFIFO(status.st_mode)) {
        std::string path = "/proc/self/fd/" + std::to_string(fd);
        own_.reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        // If the reopening fails, way_ keeps its default and put() polls the caller's descriptor
        // first.
        if (own_) {
            fd_ = own_.get();
            way_ = Way::write;
        }
    }
}

bool NonblockingLog::put(std::string_view text)
{
    ssize_t written = -1;
    switch (way_) {
    case Way::send:
        written = ::send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        break;
    case Way::poll_then_write: {
        pollfd ready{fd_, POLLOUT, 0};
        if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0)
            return false;
        written = ::write(fd_, text.data(), text.size());
        break;
    }
    case Way::write:
        written = ::write(fd_, text.data(), text.size());
        break;
    }
    // A short write leaves a cut line behind; it still counts as written.
    return written > 0;
}

void NonblockingLog::write(std::string_view line)
{
    if (dropped_ > 0) {
        // The count goes out before the line. With dropped_ at 3, a failed notice loses this line
        // too and makes it 4; a notice that goes out resets it to 0, and a line that then fails
        // makes it 1.
        if (!put(stamped_log_line(std::to_string(dropped_) + " log lines dropped"))) {
            ++dropped_;
            return;
        }
        dropped_ = 0;
    }
    if (!put(stamped_log_line(line.substr(0, kMaxLineBytes - 32))))
        ++dropped_;
}

} // namespace relays

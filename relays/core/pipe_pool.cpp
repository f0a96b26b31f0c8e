#include "relays/core/pipe_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace relays {
namespace {

// After a pipe cut short, directions copy for this long before a new pipe
// is tried again (each try costs a pipe made and closed).
constexpr std::chrono::seconds kCopyPeriod{1};

} // namespace

PipePool::PipePool(size_t pipe_bytes, size_t most_spare, std::function<void(std::string_view)> log,
                   std::function<Clock::time_point()> now)
    : pipe_bytes_(pipe_bytes), most_spare_(most_spare), log_(std::move(log)), now_(std::move(now))
{
}

PipePool::Outcome PipePool::take(Pipe& pipe, std::string& error)
{
    if (!spare_.empty()) {
        pipe = std::move(spare_.back());
        spare_.pop_back();
        return Outcome::pipe;
    }
    if (copy_until_ && now_() < *copy_until_)
        return Outcome::copy;
    copy_until_.reset();
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return Outcome::error;
    }
    Pipe made;
    made.read_end.reset(ends[0]);
    made.write_end.reset(ends[1]);
    // Past its user's pipe allowance (fs.pipe-user-pages-soft) the kernel
    // refuses a larger pipe and makes new ones a page or two.
    ::fcntl(made.write_end.get(), F_SETPIPE_SZ, static_cast<int>(pipe_bytes_));
    int capacity = ::fcntl(made.write_end.get(), F_GETPIPE_SZ);
    if (capacity <= 0) {
        error = std::string("pipe size: ") + std::strerror(errno);
        return Outcome::error;
    }
    made.capacity = static_cast<size_t>(capacity);
    ++made_;
    if (made.capacity >= pipe_bytes_) {
        pipe = std::move(made);
        return Outcome::pipe;
    }
    ++shrunk_;
    copy_until_ = now_() + kCopyPeriod;
    bool tell = false;
    for (uint64_t mark = 1; mark <= shrunk_ && !tell; mark *= 10)
        tell = shrunk_ == mark;
    if (tell && log_)
        log_("a pipe came out at " + std::to_string(made.capacity) + " bytes instead of " +
             std::to_string(pipe_bytes_) + " (" + std::to_string(shrunk_) +
             " so far): the user's pipe allowance (fs.pipe-user-pages-soft) is used up; transfers without a pipe "
             "copy through the server's memory meanwhile");
    return Outcome::copy;
}

void PipePool::give_back(Pipe pipe)
{
    if (spare_.size() < most_spare_)
        spare_.push_back(std::move(pipe));
}

} // namespace relays

#include "relays/core/pipe_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace relays {

PipePool::PipePool(size_t pipe_bytes, size_t most_spare, std::function<void(std::string_view)> log)
    : pipe_bytes_(pipe_bytes), most_spare_(most_spare), log_(std::move(log))
{
}

std::optional<PipePool::Pipe> PipePool::take(std::string& error)
{
    if (!spare_.empty()) {
        Pipe pipe = std::move(spare_.back());
        spare_.pop_back();
        return pipe;
    }
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    Pipe pipe;
    pipe.read_end.reset(ends[0]);
    pipe.write_end.reset(ends[1]);
    // Past its user's pipe allowance the kernel refuses a larger pipe (and
    // makes new ones a page or two); a small pipe still works, with more
    // system calls per byte.
    ::fcntl(pipe.write_end.get(), F_SETPIPE_SZ, static_cast<int>(pipe_bytes_));
    int capacity = ::fcntl(pipe.write_end.get(), F_GETPIPE_SZ);
    if (capacity <= 0) {
        error = std::string("pipe size: ") + std::strerror(errno);
        return std::nullopt;
    }
    pipe.capacity = static_cast<size_t>(capacity);
    ++made_;
    if (pipe.capacity < pipe_bytes_) {
        ++shrunk_;
        bool tell = false;
        for (uint64_t mark = 1; mark <= shrunk_ && !tell; mark *= 10)
            tell = shrunk_ == mark;
        if (tell && log_)
            log_("a pipe came out at " + std::to_string(pipe.capacity) + " bytes instead of " +
                 std::to_string(pipe_bytes_) + " (" + std::to_string(shrunk_) +
                 " so far): the user's pipe allowance (fs.pipe-user-pages-soft) is used up; transfers go on "
                 "with more system calls");
    }
    return pipe;
}

void PipePool::give_back(Pipe pipe)
{
    // A pipe cut short by the allowance is not kept: a new one may get
    // the whole size once transfers have given pipes back.
    if (spare_.size() < most_spare_ && pipe.capacity >= pipe_bytes_)
        spare_.push_back(std::move(pipe));
}

} // namespace relays

#include "platform/process/child_process.h"

#include "platform/process/abandoned_children.h"

#include <poll.h>
#include <signal.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>

#include <cerrno>
#include <utility>

namespace platform {
// Reaps the child, waiting for it to end, and keeps how it ended.
void ChildProcess::reap()
{
    siginfo_t info{};
    int result;
    while ((result = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED)) < 0 && errno == EINTR) {
    }
    if (result != 0)
        exit_status_ = "unknown";
    else if (info.si_code == CLD_EXITED)
        exit_status_ = "exit code " + std::to_string(info.si_status);
    else
        exit_status_ = "killed by signal " + std::to_string(info.si_status);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pidfd_(std::move(other.pidfd_)), pid_(std::exchange(other.pid_, 0)), exit_status_(std::move(other.exit_status_))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        abandon();
        pidfd_ = std::move(other.pidfd_);
        pid_ = std::exchange(other.pid_, 0);
        exit_status_ = std::move(other.exit_status_);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    abandon();
}

void ChildProcess::abandon()
{
    if (pidfd_)
        process_detail::adopt_abandoned_child(std::move(pidfd_));
    pid_ = 0;
}

bool ChildProcess::wait_for_exit(std::chrono::milliseconds timeout)
{
    if (!pidfd_)
        return false;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Round up so a wait never ends a fraction of a millisecond early.
        int wait_ms = left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
        pollfd entry{pidfd_.get(), POLLIN, 0};
        int ready = ::poll(&entry, 1, wait_ms);
        if (ready > 0)
            break;
        if (ready == 0 && Clock::now() >= deadline)
            return false;
        if (ready < 0 && errno != EINTR)
            return false;
    }
    reap();
    pidfd_.reset();
    pid_ = 0;
    return true;
}

void ChildProcess::kill()
{
    if (!pidfd_)
        return;
    // Fails only when the child has already ended; reaping follows either way.
    ::pidfd_send_signal(pidfd_.get(), SIGKILL, nullptr, 0);
    reap();
    pidfd_.reset();
    pid_ = 0;
}

void reap_abandoned_children()
{
    process_detail::sweep_abandoned_children();
}

} // namespace platform

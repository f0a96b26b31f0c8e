#include "platform/process/abandoned_children.h"

#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace platform::process_detail {
namespace {

struct AbandonedChildren {
    std::mutex lock;
    std::vector<UniqueFd> pidfds;
};

// Never destroyed, so a ChildProcess destroyed by another static object's
// destructor can still hand its child over.
AbandonedChildren& abandoned()
{
    static AbandonedChildren* list = new AbandonedChildren;
    return *list;
}

// True when the child is gone for good: reaped now, or not ours to wait for.
bool reaped_without_waiting(int pidfd)
{
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
    } while (rc < 0 && errno == EINTR);
    // WNOHANG leaves si_pid at 0 while the child still runs.
    return rc < 0 || info.si_pid != 0;
}

} // namespace

void adopt_abandoned_child(UniqueFd pidfd)
{
    if (!pidfd || reaped_without_waiting(pidfd.get()))
        return;
    AbandonedChildren& list = abandoned();
    std::lock_guard guard(list.lock);
    list.pidfds.push_back(std::move(pidfd));
}

void sweep_abandoned_children()
{
    AbandonedChildren& list = abandoned();
    std::lock_guard guard(list.lock);
    std::erase_if(list.pidfds, [](const UniqueFd& fd) { return reaped_without_waiting(fd.get()); });
}

} // namespace platform::process_detail

#pragma once

#include "platform/unique_fd.h"

#include <chrono>
#include <string>
#include <sys/types.h>

namespace platform {

// A child process started by this process, held through a pidfd so that
// waiting and signalling always reach this child, never a later process
// that happens to reuse its id.
//
// Move-only. Whoever holds the object decides the child's end: wait_for_exit
// or kill reap it. An object destroyed while its child may still run leaves
// the child running and hands the pidfd to a process-wide list of abandoned
// children, which is swept (reaping those that ended) at every later start
// and by reap_abandoned_children(); so a child outlives the record that
// started it, yet never stays a zombie once it ends.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(UniqueFd pidfd, pid_t pid) : pidfd_(std::move(pidfd)), pid_(pid) {}
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // True while the object holds a child that has not been reaped.
    explicit operator bool() const { return pidfd_.valid(); }

    // The child's process id; 0 when the object holds none.
    pid_t pid() const { return pid_; }

    // The pidfd, readable once the child has ended (for an event loop to
    // watch); -1 when the object holds none. It stays owned by the object.
    int pidfd() const { return pidfd_.get(); }

    // Waits up to `timeout` for the child to end. True when it ended (it is
    // then reaped and the object empty); false when it still runs after the
    // timeout, and at once when the object holds no child.
    bool wait_for_exit(std::chrono::milliseconds timeout);

    // Ends the child with SIGKILL (a stopped child too) and reaps it. The
    // object is empty afterwards. Nothing happens when it holds no child.
    void kill();

    // How the last child this object reaped ended: "exit code N" or
    // "killed by signal N"; empty while none was reaped.
    const std::string& exit_status() const { return exit_status_; }

private:
    void abandon();
    void reap();

    UniqueFd pidfd_;
    pid_t pid_ = 0;
    std::string exit_status_;
};

// Reaps every abandoned child that has ended, without waiting.
void reap_abandoned_children();

} // namespace platform

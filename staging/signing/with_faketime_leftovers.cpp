// Runs a program where faketime has left its shared objects behind for
// every process id the program and its children will get:
// with_faketime_leftovers PROGRAM [ARGS...].
//
// faketime's wrapper and its preload library name a semaphore and a shared
// memory object after the process id (/faketime_sem_<pid>,
// /faketime_shm_<pid>) and remove them only when that process exits
// normally; a process that crashes or is killed leaves them, and the next
// faketime wrapper that gets the same id fails ("sem_open: File exists").
// Here the program gets a process-id namespace of its own, whose ids count
// from 1, and a private /dev/shm holding such leftovers for the first
// kLeftovers ids, so a faketime run anywhere below it is certain to meet
// one. Needs CAP_SYS_ADMIN or unprivileged user namespaces.
#include "own_namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

constexpr int kLeftovers = 1024;

// What a faketime process with id `pid` leaves when it does not end normally.
bool leave_behind(int pid)
{
    const std::string id = std::to_string(pid);
    sem_t* semaphore = ::sem_open(("/faketime_sem_" + id).c_str(), O_CREAT | O_EXCL, 0600, 1);
    if (semaphore == SEM_FAILED)
        return false;
    ::sem_close(semaphore);
    const int memory = ::shm_open(("/faketime_shm_" + id).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (memory < 0)
        return false;
    const bool sized = ::ftruncate(memory, 8) == 0;
    ::close(memory);
    return sized;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    // Mount and process-id namespaces of our own (the latter for the
    // children to come).
    if (!testsupport::unshare_as_self(CLONE_NEWNS | CLONE_NEWPID)) {
        std::perror("with_faketime_leftovers: unshare");
        return 1;
    }
    // Keep the new /dev/shm from propagating back to the shared namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        std::perror("with_faketime_leftovers: mount");
        return 1;
    }
    for (int pid = 1; pid <= kLeftovers; ++pid) {
        if (!leave_behind(pid)) {
            std::perror("with_faketime_leftovers: leftovers");
            return 1;
        }
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("with_faketime_leftovers: fork");
        return 1;
    }
    if (child == 0) {
        // The first process of the namespace: when it ends, everything in
        // the namespace ends with it; it ends when we do (its parent id
        // reads 0 here, so there is no asking whether we are still there).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execvp(argv[1], argv + 1);
        std::perror("with_faketime_leftovers: execvp");
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Once its first process is gone, the namespace takes no new ones, so
    // nothing may run at exit that would start one (a leak checker would).
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

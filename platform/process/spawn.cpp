#include "platform/process/spawn.h"

#include "platform/files.h"
#include "platform/process/abandoned_children.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace platform {
namespace {

// RAII for the two posix_spawn attribute objects.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    bool ok = ::posix_spawn_file_actions_init(&actions) == 0;
    ~SpawnActions()
    {
        if (ok)
            ::posix_spawn_file_actions_destroy(&actions);
    }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    bool ok = ::posix_spawnattr_init(&attributes) == 0;
    ~SpawnAttributes()
    {
        if (ok)
            ::posix_spawnattr_destroy(&attributes);
    }
};

bool valid_request(const SpawnRequest& request)
{
    if (request.program.empty() || request.program.front() != L'/' || request.arguments.empty())
        return false;
    int next_child_fd = 3;
    for (const PassedFd& passed : request.passed_fds) {
        if (passed.parent_fd < 0 || passed.child_fd != next_child_fd++)
            return false;
    }
    return true;
}

bool prepare_actions(SpawnActions& file, const std::vector<PassedFd>& passed_fds)
{
    if (!file.ok)
        return false;
    int first_closed = 3;
    for (const PassedFd& passed : passed_fds) {
        // dup2 onto another number clears close-on-exec on the child's copy.
        if (::posix_spawn_file_actions_adddup2(&file.actions, passed.parent_fd, passed.child_fd) != 0)
            return false;
        first_closed = std::max(first_closed, passed.child_fd + 1);
    }
    // Our descriptors are close-on-exec already; closing the rest anyway
    // keeps a descriptor opened without the flag (by a library) from leaking.
    return ::posix_spawn_file_actions_addclosefrom_np(&file.actions, first_closed) == 0;
}

bool prepare_attributes(SpawnAttributes& attr)
{
    if (!attr.ok)
        return false;
    sigset_t empty;
    sigset_t defaults;
    sigemptyset(&empty);
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    return ::posix_spawnattr_setsigmask(&attr.attributes, &empty) == 0 &&
           ::posix_spawnattr_setsigdefault(&attr.attributes, &defaults) == 0 &&
           ::posix_spawnattr_setflags(&attr.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

// Copies of the passed descriptors at numbers above every child number, so
// that no dup2 in the child overwrites a descriptor still to be passed or
// lands on its own number (which would keep close-on-exec). `copies` keeps
// them open until the start.
std::vector<PassedFd> above_child_numbers(const std::vector<PassedFd>& passed_fds, std::vector<UniqueFd>& copies)
{
    const int lowest_free = 3 + static_cast<int>(passed_fds.size());
    std::vector<PassedFd> result = passed_fds;
    for (PassedFd& passed : result) {
        UniqueFd copy(::fcntl(passed.parent_fd, F_DUPFD_CLOEXEC, lowest_free));
        passed.parent_fd = copy.get();
        copies.push_back(std::move(copy));
    }
    return result;
}

} // namespace

ChildProcess spawn_program(const SpawnRequest& request)
{
    process_detail::sweep_abandoned_children();
    if (!valid_request(request))
        return {};

    std::vector<UniqueFd> copies;
    std::vector<PassedFd> passed = above_child_numbers(request.passed_fds, copies);
    if (std::any_of(passed.begin(), passed.end(), [](const PassedFd& p) { return p.parent_fd < 0; }))
        return {};

    SpawnActions file;
    SpawnAttributes attr;
    if (!prepare_actions(file, passed) || !prepare_attributes(attr))
        return {};

    std::string program = native_path(request.program);
    std::vector<std::string> arguments;
    arguments.reserve(request.arguments.size());
    for (const std::wstring& argument : request.arguments)
        arguments.push_back(native_path(argument));
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), &file.actions, &attr.attributes, argv.data(), environ) != 0)
        return {};

    UniqueFd pidfd(::pidfd_open(pid, 0));
    if (!pidfd) {
        // Without a pidfd the child cannot be held safely: end it here.
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return {};
    }
    return ChildProcess(std::move(pidfd), pid);
}

} // namespace platform

#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace testsupport {
namespace {

// The result points into `strings`, which must stay alive and unchanged until exec. The closing
// null pointer is the end marker that execve requires.
std::vector<char*> c_strings(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::string name_of(const std::string& entry)
{
    return entry.substr(0, entry.find('='));
}

// Our environment with `overrides` applied; a later override of the same
// name wins over an earlier one.
std::vector<std::string> merged_environment(const std::vector<std::string>& overrides)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    for (const auto& o : overrides) {
        // Whole names are compared, so an override of HOME leaves HOMEPAGE alone. An override
        // added earlier in this loop is found as well, which is how the later one wins.
        auto same = std::find_if(env.begin(), env.end(), [&](const std::string& e) { return name_of(e) == name_of(o); });
        if (same != env.end())
            *same = o;
        else
            env.push_back(o);
    }
    return env;
}

} // namespace

std::optional<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, Options options)
{
    int pipe_fds[2] = {-1, -1};
    if (options.capture_stdout && ::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return std::nullopt;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.capture_stdout)
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    if (!options.stderr_path.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderr_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    else if (options.quiet_stderr)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> args = argv;
    std::vector<std::string> env = merged_environment(options.env_overrides);
    auto c_args = c_strings(args);
    auto c_env = c_strings(env);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, c_args[0], &actions, nullptr, c_args.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (options.capture_stdout)
        ::close(pipe_fds[1]);
    if (rc != 0) {
        if (options.capture_stdout)
            ::close(pipe_fds[0]);
        return std::nullopt;
    }
    return ChildProcess(pid, options.capture_stdout ? pipe_fds[0] : -1);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), stdout_fd_(other.stdout_fd_), pending_(std::move(other.pending_)), reaped_(other.reaped_)
{
    // With pid -1 the moved-from object's destructor neither kills nor waits, which leaves the
    // child to its new owner.
    other.pid_ = -1;
    other.stdout_fd_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        // Ends the child held so far; overwriting pid_ first would leave it running with no owner.
        release();
        pid_ = std::exchange(other.pid_, -1);
        stdout_fd_ = std::exchange(other.stdout_fd_, -1);
        pending_ = std::move(other.pending_);
        reaped_ = other.reaped_;
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    release();
}

void ChildProcess::release()
{
    kill();
    if (stdout_fd_ >= 0)
        ::close(stdout_fd_);
    stdout_fd_ = -1;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Buffered text is searched before the deadline is checked, so a complete line is returned
        // even with a zero timeout. From "a=1\nb=" this returns "a=1" and keeps "b=" for the next
        // read to complete.
        size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        if (stdout_fd_ < 0)
            return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd pfd = {stdout_fd_, POLLIN, 0};
        // A timeout or an interrupting signal goes back to the top, where the deadline decides
        // whether to go on.
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
        if (n <= 0)
            return std::nullopt;
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

void ChildProcess::signal(int sig)
{
    // Once reaped, the pid may belong to an unrelated process, so it must not be signalled.
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, sig);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    // The status is handed out once; later calls return nothing. A timeout leaves the child
    // running, and the caller may wait again.
    if (pid_ <= 0 || reaped_)
        return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WNOHANG returns at once, so even a zero timeout checks the child one time before giving
        // up.
        pid_t rc = ::waitpid(pid_, &status, WNOHANG);
        if (rc == pid_) {
            reaped_ = true;
            return status;
        }
        if (rc < 0 || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChildProcess::kill()
{
    if (pid_ <= 0 || reaped_)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this wait has no timeout; it is repeated only when a signal
    // interrupts it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

int run_command(const std::vector<std::string>& argv, std::string* output)
{
    ChildProcess::Options options;
    options.capture_stdout = output != nullptr;
    auto child = ChildProcess::start(argv, options);
    if (!child)
        return -1;
    if (output) {
        // Reading comes before waiting because a child that fills the pipe blocks until someone
        // reads it. The limit applies to each line, and text is appended to what `output` already
        // holds.
        while (auto line = child->read_line(std::chrono::minutes(10)))
            *output += *line + "\n";
    }
    auto status = child->wait(std::chrono::minutes(10));
    // A wait that timed out also gives -1, and the destructor then kills the child.
    if (!status || !WIFEXITED(*status))
        return -1;
    return WEXITSTATUS(*status);
}

} // namespace testsupport

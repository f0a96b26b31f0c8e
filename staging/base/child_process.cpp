#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;


namespace testsupport {
namespace {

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
        auto same = std::find_if(env.begin(), env.end(), [&](const std::string& e) { return name_of(e) == name_of(o); });
        if (same != env.end())
            *same = o;
        else
            env.push_back(o);
    }
    return env;
}

// The full path of `name`: itself when it holds a slash, else the first
// executable match along PATH. Looked up before fork, where it is safe.
std::string resolve_program(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = (end > start ? dirs.substr(start, end - start) : ".") + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return name;
}

// In the child between fork and exec: only async-signal-safe calls. The
// child is killed when the test process dies, so a crashed test never
// leaves a server behind holding the test runner's output open.
[[noreturn]] void exec_child(pid_t parent, const char* program, char* const* args, char* const* env, int stdout_fd,
                             const char* stdout_path, const char* stderr_path, bool quiet_stderr, int stderr_fd,
                             int error_fd)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
    int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0)
        ::dup2(null_in, STDIN_FILENO);
    if (stdout_fd >= 0) {
        ::dup2(stdout_fd, STDOUT_FILENO);
    } else if (stdout_path) {
        int out = ::open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0)
            ::dup2(out, STDOUT_FILENO);
        if (out > STDERR_FILENO)
            ::close(out);
    }
    int err = -1;
    if (stderr_fd >= 0)
        err = stderr_fd;
    else if (stderr_path)
        err = ::open(stderr_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    else if (quiet_stderr)
        err = ::open("/dev/null", O_WRONLY);
    if (err >= 0)
        ::dup2(err, STDERR_FILENO);
    ::execve(program, args, env);
    int code = errno;
    [[maybe_unused]] ssize_t n = ::write(error_fd, &code, sizeof code);
    ::_exit(127);
}

} // namespace

std::optional<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, Options options)
{
    if (argv.empty())
        return std::nullopt;
    int pipe_fds[2] = {-1, -1};
    if (options.capture_stdout && ::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return std::nullopt;
    int error_pipe[2] = {-1, -1};
    if (::pipe2(error_pipe, O_CLOEXEC) != 0)
        return std::nullopt;

    std::string program = resolve_program(argv[0]);
    std::vector<std::string> args = argv;
    std::vector<std::string> env = merged_environment(options.env_overrides);
    auto c_args = c_strings(args);
    auto c_env = c_strings(env);
    const char* stdout_path = options.stdout_path.empty() ? nullptr : options.stdout_path.c_str();
    const char* stderr_path = options.stderr_path.empty() ? nullptr : options.stderr_path.c_str();

    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0)
        exec_child(parent, program.c_str(), c_args.data(), c_env.data(), pipe_fds[1], stdout_path, stderr_path,
                   options.quiet_stderr, options.stderr_fd, error_pipe[1]);
    ::close(error_pipe[1]);
    if (options.capture_stdout)
        ::close(pipe_fds[1]);
    int exec_errno = 0;
    bool failed = pid < 0 || ::read(error_pipe[0], &exec_errno, sizeof exec_errno) > 0;
    ::close(error_pipe[0]);
    if (failed) {
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
        if (options.capture_stdout)
            ::close(pipe_fds[0]);
        return std::nullopt;
    }
    return ChildProcess(pid, options.capture_stdout ? pipe_fds[0] : -1);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), stdout_fd_(other.stdout_fd_), pending_(std::move(other.pending_)), reaped_(other.reaped_)
{
    other.pid_ = -1;
    other.stdout_fd_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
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
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, sig);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0 || reaped_)
        return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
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
        while (auto line = child->read_line(std::chrono::minutes(10)))
            *output += *line + "\n";
    }
    auto status = child->wait(std::chrono::minutes(10));
    if (!status || !WIFEXITED(*status))
        return -1;
    return WEXITSTATUS(*status);
}

ProbeReport run_probe(const std::vector<std::string>& argv, ChildProcess::Options options)
{
    options.capture_stdout = true;
    ProbeReport report;
    std::optional<ChildProcess> child = ChildProcess::start(argv, options);
    if (!child)
        return report;
    report.started = true;
    while (std::optional<std::string> line = child->read_line(std::chrono::seconds(10))) {
        if (*line == "end")
            break;
        size_t eq = line->find('=');
        report.values[line->substr(0, eq)] = line->substr(eq + 1);
    }
    report.ended = child->wait(std::chrono::seconds(10)).has_value();
    return report;
}

} // namespace testsupport

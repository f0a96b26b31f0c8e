#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// A child process started for a test: a server, a proxy or a second copy of
// a program. Killed (SIGKILL) and reaped when the object goes away.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> env_overrides;  // "NAME=value" added to our environment
        bool capture_stdout = false;             // read it with read_line()
        std::string stdout_path;                 // or write stdout to this file (truncated, as the shell's >)
        bool quiet_stderr = false;               // send stderr to /dev/null
        std::string stderr_path;                 // or write stderr to this file
        int stderr_fd = -1;                      // or to this descriptor (first choice; stays the caller's)
    };

    // Starts `argv[0]` (a path, or a name looked up in PATH).
    static std::optional<ChildProcess> start(const std::vector<std::string>& argv, Options options);
    static std::optional<ChildProcess> start(const std::vector<std::string>& argv)
    {
        return start(argv, Options{});
    }

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    // One line of the child's standard output (without the newline), or
    // nothing at end of output or after `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);

    // Sends `signal` to the child.
    void signal(int signal);

    // Waits for the child to end; its exit status as waitpid() gives it, or
    // nothing after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    // Ends the child at once and reaps it.
    void kill();

private:
    ChildProcess(pid_t pid, int stdout_fd) : pid_(pid), stdout_fd_(stdout_fd) {}
    void release();

    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    std::string pending_;
    bool reaped_ = false;
};

// Runs a command to the end and returns its exit code (-1 when it could
// not start or was killed by a signal).
int run_command(const std::vector<std::string>& argv, std::string* output = nullptr);

// What a probe program reported: it prints "name=value" lines and "end".
struct ProbeReport {
    bool started = false;  // the program could be started
    bool ended = false;    // it ended within the wait after its report
    std::map<std::string, std::string> values;
};

// Starts a probe (options.capture_stdout is set here), reads its lines up
// to "end" or its silence for 10 s, then waits 10 s for it to end.
ProbeReport run_probe(const std::vector<std::string>& argv, ChildProcess::Options options);

} // namespace testsupport

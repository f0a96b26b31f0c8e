#include "platform/shell_open.h"

#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace platform {
namespace {

bool is_regular(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// A program the kernel runs itself: an ELF image that someone may execute.
// Scripts are left to the opener: started from a descriptor that closes on
// exec their interpreter could not read them, and a downloaded text file
// should not run just because of its first line.
bool is_native_program(int fd)
{
    struct stat st;
    unsigned char magic[4] = {};
    return ::fstat(fd, &st) == 0 && (st.st_mode & 0111) != 0 && ::pread(fd, magic, sizeof magic, 0) == 4 &&
           std::memcmp(magic, "\x7F" "ELF", 4) == 0;
}

// The path the descriptor was opened from, for the new program's argv[0].
std::string opened_path(const std::string& fd_path)
{
    char buffer[PATH_MAX + 1] = {};
    ssize_t n = ::readlink(fd_path.c_str(), buffer, PATH_MAX);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : fd_path;
}

// Everything the new process needs, prepared before fork(): in the child of
// a threaded process only async-signal-safe calls are allowed.
struct Launch {
    int fd = -1;
    bool native = false;
    std::vector<std::string> args;
    std::vector<char*> argv;

    void seal()
    {
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
    }
};

// The new process must not inherit the caller's blocked signals or ignored
// dispositions (an ignored SIGPIPE or SIGCHLD would change how it behaves).
void reset_signals()
{
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &dfl, nullptr);
    }
}

[[noreturn]] void fail_in_child(int status_fd, int error)
{
    ssize_t ignored = ::write(status_fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

// Runs in the grandchild: becomes the started program or reports why not.
[[noreturn]] void exec_launch(Launch& launch, int status_fd)
{
    ::setsid();   // its own session: the caller's end or its terminal's signals do not take it along
    reset_signals();
    if (launch.native) {
        ::fexecve(launch.fd, launch.argv.data(), environ);
    } else if (::fcntl(launch.fd, F_SETFD, 0) == 0) {   // the opener must inherit the file
        ::execve(kDesktopOpener, launch.argv.data(), environ);
    }
    fail_in_child(status_fd, errno);
}

// Double fork: the intermediate child ends at once and is reaped here, so
// the started program belongs to the system's reaper and never becomes our
// zombie. The status pipe closes on a successful exec and carries errno
// otherwise.
bool spawn_detached(Launch& launch)
{
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0)
        return false;
    UniqueFd read_end(status[0]), write_end(status[1]);
    pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        pid_t grandchild = ::fork();
        if (grandchild < 0)
            fail_in_child(write_end.get(), errno);
        if (grandchild == 0)
            exec_launch(launch, write_end.get());
        ::_exit(0);
    }
    write_end.reset();
    int wait_status = 0;
    while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    while ((n = ::read(read_end.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    return n == 0;
}

} // namespace

UniqueFd open_file_to_start(std::wstring_view path)
{
    // Non-blocking so that a FIFO planted at the path cannot stall us.
    UniqueFd fd(::open(native_path(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd || !is_regular(fd.get()))
        return UniqueFd();
    return fd;
}

bool shell_open(int fd)
{
    if (fd < 0 || !is_regular(fd))
        return false;
    Launch launch;
    launch.fd = fd;
    launch.native = is_native_program(fd);
    const std::string fd_path = "/proc/self/fd/" + std::to_string(fd);
    if (launch.native)
        launch.args = {opened_path(fd_path)};
    else
        launch.args = {kDesktopOpener, fd_path};
    launch.seal();
    return spawn_detached(launch);
}

} // namespace platform

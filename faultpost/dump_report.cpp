// CreateDumpReport: starts the dump helper that lies beside this library and
// waits (bounded) for it to write the report of the crashed process.
//
// This runs inside a signal handler of a process that may have a broken
// heap, so everything here is async-signal-safe: no allocation, no locks,
// only system calls and fixed buffers. The helper's path is found once when
// the library is loaded, where dladdr and realpath may still be used.
#include "faultpost/exported_interface.h"
#include "faultpost/signal_safe_text.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr char kDumpHelperName[] = "faultpost-dump";

// The helper must finish within this time, or it is killed and no report
// counts as written: a crash handler never hangs on the report.
constexpr long kHelperTimeLimitSeconds = 30;

// Descriptor on which the helper waits for the go-ahead (the crashed process
// must allow the attachment first).
constexpr int kHelperGoDescriptor = 3;

char dump_helper_path[PATH_MAX];

// Finds the helper beside this library, once, at load time.
__attribute__((constructor)) void locate_dump_helper()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&locate_dump_helper), &info) == 0 || info.dli_fname == nullptr)
        return;
    char library_path[PATH_MAX];
    if (realpath(info.dli_fname, library_path) == nullptr)
        return;
    char* last_slash = std::strrchr(library_path, '/');
    if (last_slash == nullptr)
        return;
    last_slash[1] = '\0';
    faultpost::SignalSafeText path(dump_helper_path, sizeof dump_helper_path);
    path.append(library_path);
    path.append(kDumpHelperName);
    if (!path.complete())
        dump_helper_path[0] = '\0';
}

// Closes a descriptor when the scope ends, without touching errno.
class ScopedDescriptor {
public:
    explicit ScopedDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~ScopedDescriptor()
    {
        if (descriptor_ >= 0) {
            int saved = errno;
            close(descriptor_);
            errno = saved;
        }
    }
    ScopedDescriptor(const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

// Lets `tracer` attach to this process while the object lives (Yama's
// restricted mode needs it on desktops); the permission goes with it.
class PtracePermission {
public:
    explicit PtracePermission(pid_t tracer) { prctl(PR_SET_PTRACER, static_cast<unsigned long>(tracer), 0, 0, 0); }
    ~PtracePermission() { prctl(PR_SET_PTRACER, 0, 0, 0, 0); }
    PtracePermission(const PtracePermission&) = delete;
    PtracePermission& operator=(const PtracePermission&) = delete;
};

long seconds_now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

// Waits for the helper within the time limit; a helper that overruns is
// killed. True when it ended with status 0 (the report was written whole).
bool helper_succeeded(pid_t helper)
{
    const long deadline = seconds_now() + kHelperTimeLimitSeconds;
    for (;;) {
        int status = 0;
        pid_t ended = waitpid(helper, &status, WNOHANG);
        if (ended == helper)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ended < 0 && errno != EINTR)
            return false;  // not our child any more (SIGCHLD ignored): unknown outcome
        if (seconds_now() >= deadline) {
            kill(helper, SIGKILL);
            while (waitpid(helper, &status, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// The arguments of the helper, formatted into fixed buffers.
struct HelperArguments {
    char process_id[24];
    char thread_id[24];
    char signal_number[24];
    char signal_code[24];
    char fault_address[24];
    char context_address[24];
    char go_descriptor[24];
};

void format_arguments(HelperArguments& out, std::uint32_t process_id, std::uint32_t thread_id,
                      const FaultPointers* fault)
{
    using faultpost::SignalSafeText;
    SignalSafeText(out.process_id, sizeof out.process_id).append_decimal(process_id);
    SignalSafeText(out.thread_id, sizeof out.thread_id).append_decimal(thread_id);
    const int signal_number = fault != nullptr ? fault->signal_number : 0;
    SignalSafeText(out.signal_number, sizeof out.signal_number).append_decimal(signal_number);
    const siginfo_t* info = fault != nullptr ? fault->signal_info : nullptr;
    SignalSafeText code(out.signal_code, sizeof out.signal_code);
    SignalSafeText address(out.fault_address, sizeof out.fault_address);
    if (info != nullptr) {
        code.append_signed_decimal(info->si_code);
        address.append_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
    } else {
        code.append("-");
        address.append("-");
    }
    SignalSafeText context(out.context_address, sizeof out.context_address);
    if (fault != nullptr && fault->context != nullptr)
        context.append_hex(reinterpret_cast<std::uintptr_t>(fault->context));
    else
        context.append("-");
    SignalSafeText(out.go_descriptor, sizeof out.go_descriptor).append_decimal(kHelperGoDescriptor);
}

// The helper's standard streams lead nowhere: what it says of its failures
// (for whoever runs it by hand) must not reach the crashed program's
// terminal or logs. Called once the go-ahead pipe is in its place, so the
// null device cannot take that descriptor; opened without close-on-exec,
// so a standard stream it lands on itself stays open.
bool silence_standard_streams()
{
    const int null_device = open("/dev/null", O_RDWR);
    if (null_device < 0)
        return false;
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (dup2(null_device, stream) < 0)
            return false;
    }
    return true;  // a descriptor above them is closed with the rest
}

// In the new child: the go-ahead pipe becomes descriptor 3, the standard
// streams lead to /dev/null, nothing else of the crashed process stays
// open, no signal stays blocked, and the helper replaces the child.
[[noreturn]] void become_helper(int go_read_end, char* const* argv)
{
    if (go_read_end != kHelperGoDescriptor) {
        if (dup2(go_read_end, kHelperGoDescriptor) < 0)
            _exit(127);
    } else {
        fcntl(kHelperGoDescriptor, F_SETFD, 0);
    }
    if (!silence_standard_streams())
        _exit(127);
    close_range(kHelperGoDescriptor + 1, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(dump_helper_path, argv, environ);
    _exit(127);
}

} // namespace

extern "C" bool CreateDumpReport(void* /*process*/, std::uint32_t process_id, std::uint32_t thread_id,
                                 const FaultPointers* fault, const char* dump_path)
{
    if (dump_path == nullptr || dump_path[0] == '\0' || dump_helper_path[0] == '\0')
        return false;
    // The helper reads this process's memory: only our own process qualifies.
    if (process_id != static_cast<std::uint32_t>(getpid()))
        return false;
    const int saved_errno = errno;

    HelperArguments text{};
    format_arguments(text, process_id, thread_id, fault);
    char* const argv[] = {const_cast<char*>(kDumpHelperName), text.process_id, text.thread_id, text.signal_number,
                          text.signal_code, text.fault_address, text.context_address, text.go_descriptor,
                          const_cast<char*>(dump_path), nullptr};

    int go_pipe[2];
    if (pipe2(go_pipe, O_CLOEXEC) != 0)
        return false;
    ScopedDescriptor go_read(go_pipe[0]);
    ScopedDescriptor go_write(go_pipe[1]);

    pid_t helper = _Fork();
    if (helper < 0)
        return false;
    if (helper == 0)
        become_helper(go_read.get(), argv);

    bool written = false;
    {
        PtracePermission permission(helper);
        // The helper attaches only after this byte, when it is allowed to.
        const char go = 'g';
        if (write(go_write.get(), &go, 1) != 1)
            kill(helper, SIGKILL);
        written = helper_succeeded(helper);
    }
    errno = saved_errno;
    return written;
}

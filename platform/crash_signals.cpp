#include "platform/crash_signals.h"

#include <atomic>
#include <cerrno>
#include <exception>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Room for the registered function's own work (it may write a report and
// talk to a server), with sanitizer builds' larger frames in mind. Only the
// pages a fault really uses are ever touched.
constexpr size_t kAlternateStackBytes = size_t{1} << 20;

std::atomic<FatalFaultFunction> g_function{nullptr};
// The thread that handles the process's one fault, 0 before any fault.
std::atomic<pid_t> g_handling_thread{0};
std::atomic<int> g_handled_signal{0};
std::atomic<unsigned> g_handling_seconds{kFatalHandlingSeconds};
// The hand-over to the reporting thread: the faulting thread writes a
// pointer to its fault into the request pipe and waits for a byte on the
// reply pipe. -1 while there is no reporting thread.
std::atomic<int> g_request_write{-1};
std::atomic<int> g_reply_read{-1};
std::atomic<pid_t> g_reporting_thread{0};

// The calling thread's alternate signal stack with a guard page below it;
// the thread's previous alternate stack (a sanitizer runtime's, say) comes
// back when the thread ends.
class AlternateSignalStack {
public:
    AlternateSignalStack()
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* memory = mmap(nullptr, page_ + kAlternateStackBytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED)
            return;
        memory_ = static_cast<char*>(memory);
        mprotect(memory_, page_, PROT_NONE);
        stack_t stack{};
        stack.ss_sp = memory_ + page_;
        stack.ss_size = kAlternateStackBytes;
        if (sigaltstack(&stack, &previous_) != 0) {
            munmap(memory_, page_ + kAlternateStackBytes);
            memory_ = nullptr;
        }
    }

    ~AlternateSignalStack()
    {
        if (!memory_)
            return;
        stack_t current{};
        if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK))
            return;  // never pull the stack from under a running handler
        if (current.ss_sp == memory_ + page_)
            sigaltstack(&previous_, nullptr);
        munmap(memory_, page_ + kAlternateStackBytes);
    }

    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

private:
    char* memory_ = nullptr;
    size_t page_ = 0;
    stack_t previous_{};
};

// Ends the process with `signal` as the system would have: default action,
// the signal raised on this thread and unblocked here, so it is delivered
// at once even from inside its own handler.
[[noreturn]] void end_with(int signal)
{
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    // Only reached if the signal could not end the process.
    _exit(128 + signal);
}

void on_watchdog(int)
{
    int signal = g_handled_signal.load();
    end_with(signal != 0 ? signal : SIGABRT);
}

void block_fatal_signals(sigset_t& set)
{
    sigemptyset(&set);
    for (int signal : kFatalSignals)
        sigaddset(&set, signal);
}

// The registered function may wait on a lock the faulting code held, or on
// a server; the process must end all the same.
void arm_watchdog()
{
    struct sigaction action{};
    action.sa_handler = on_watchdog;
    block_fatal_signals(action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    alarm(g_handling_seconds.load());
}

bool write_all(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool read_all(int fd, void* data, size_t size)
{
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        ssize_t got = read(fd, bytes, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// The reporting thread: waits for the one fault, runs the function for it
// and answers. Every signal stays blocked here, so a fault of its own takes
// the default action at once.
void* reporting_thread_main(void* pipes)
{
    const int* fds = static_cast<const int*>(pipes);
    const int request_read = fds[0];
    const int reply_write = fds[1];
    g_reporting_thread.store(gettid());
    const FatalFault* fault = nullptr;
    if (!read_all(request_read, &fault, sizeof fault))
        return nullptr;
    if (FatalFaultFunction function = g_function.load())
        function(*fault);
    const char done = 1;
    write_all(reply_write, &done, 1);
    return nullptr;
}

// Made once, on the first installation; it lives as long as the process.
void start_reporting_thread()
{
    int request[2];
    int reply[2];
    if (pipe2(request, O_CLOEXEC) != 0)
        return;
    if (pipe2(reply, O_CLOEXEC) != 0) {
        close(request[0]);
        close(request[1]);
        return;
    }
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);  // the new thread starts with every signal blocked
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // Runs once per process (pthread_once): the thread's ends of the pipes
    // can live in a static, with nothing to free if the thread is not made.
    static int thread_ends[2];
    thread_ends[0] = request[0];
    thread_ends[1] = reply[1];
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, reporting_thread_main, thread_ends) == 0;
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) {
        for (int fd : {request[0], request[1], reply[0], reply[1]})
            close(fd);
        return;
    }
    g_reply_read.store(reply[0]);
    g_request_write.store(request[1]);
}

// Runs the function for `fault` on the reporting thread and waits for it;
// false when there is none to hand over to.
bool hand_over(const FatalFault& fault)
{
    const int request = g_request_write.load();
    const int reply = g_reply_read.load();
    if (request < 0 || reply < 0)
        return false;
    const FatalFault* pointer = &fault;
    if (!write_all(request, &pointer, sizeof pointer))
        return false;
    char done = 0;
    read_all(reply, &done, 1);
    return true;
}

[[noreturn]] void handle_fault(const FatalFault& fault)
{
    const pid_t self = gettid();
    // A fault of the reporting thread's own work (an abort, which unblocks
    // its signal): no second round.
    if (self == g_reporting_thread.load())
        end_with(fault.signal_number);
    pid_t handling = 0;
    if (!g_handling_thread.compare_exchange_strong(handling, self)) {
        // A fault inside the handling itself: no second round.
        if (handling == self)
            end_with(fault.signal_number);
        // Another thread handles the first fault and ends the process.
        for (;;)
            pause();
    }
    g_handled_signal.store(fault.signal_number);
    arm_watchdog();
    if (FatalFaultFunction function = g_function.load(); function && !hand_over(fault))
        function(fault);
    end_with(fault.signal_number);
}

void on_fatal_signal(int signal, siginfo_t* info, void* context)
{
    handle_fault(FatalFault{signal, gettid(), info, static_cast<const ucontext_t*>(context)});
}

[[noreturn]] void on_terminate()
{
    handle_fault(FatalFault{SIGABRT, gettid(), nullptr, nullptr});
}

} // namespace

void ensure_alternate_signal_stack()
{
    thread_local AlternateSignalStack stack;
}

void install_fatal_fault_handler(FatalFaultFunction function, unsigned handling_seconds)
{
    g_function.store(function);
    g_handling_seconds.store(handling_seconds);
    static pthread_once_t reporting_thread_once = PTHREAD_ONCE_INIT;
    pthread_once(&reporting_thread_once, start_reporting_thread);
    struct sigaction action{};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // A synchronous fault of a blocked signal takes the default action at
    // once, so a fault of any of these inside the handler cannot loop.
    block_fatal_signals(action.sa_mask);
    for (int signal : kFatalSignals)
        sigaction(signal, &action, nullptr);
    std::set_terminate(on_terminate);
    ensure_alternate_signal_stack();
}

} // namespace platform

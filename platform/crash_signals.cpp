#include "platform/crash_signals.h"

#include <atomic>
#include <cerrno>
#include <exception>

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

[[noreturn]] void handle_fault(const FatalFault& fault)
{
    const pid_t self = gettid();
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
    if (FatalFaultFunction function = g_function.load())
        function(fault);
    end_with(fault.signal_number);
}

void on_fatal_signal(int signal, siginfo_t* info, void* context)
{
    handle_fault(FatalFault{signal, info, static_cast<const ucontext_t*>(context)});
}

[[noreturn]] void on_terminate()
{
    handle_fault(FatalFault{SIGABRT, nullptr, nullptr});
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

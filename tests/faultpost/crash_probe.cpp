// A program that crashes on purpose, with a crash handler as the tool has
// one: it opens the crash-report library with dlopen, lets a worker thread
// write to an unmapped address while the main thread waits for it, and has
// the library write the report from the signal handler.
//
//   faultpost_crash_probe LIBRARY REPORT_PATH
//
// It prints "main_thread=TID", "crashed_thread=TID", then "written=1" or
// "written=0" from the handler, and ends with SIGSEGV.
#include "faultpost/fault_post.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <thread>
#include <unistd.h>

namespace {

CreateDumpReportFunction create_dump_report = nullptr;
const char* report_path = nullptr;

void say(const char* text)
{
    ssize_t ignored = write(STDOUT_FILENO, text, std::strlen(text));
    (void)ignored;
}

void on_fault(int signal_number, siginfo_t* info, void* context)
{
    FaultPointers fault;
    fault.signal_number = signal_number;
    fault.signal_info = info;
    fault.context = static_cast<const ucontext_t*>(context);
    bool written = create_dump_report(nullptr, static_cast<std::uint32_t>(getpid()), static_cast<std::uint32_t>(gettid()),
                                      &fault, report_path);
    say(written ? "written=1\n" : "written=0\n");
    // Returning re-runs the faulting store, which now ends the process.
    signal(signal_number, SIG_DFL);
}

} // namespace

// Read at run time, so the compiler sees no fixed bad address.
std::uintptr_t unmapped_address = 0x40;

// Named, not inlined and not static, so the report can name them.
__attribute__((noinline)) void worker_thread_writes_to_an_unmapped_address()
{
    std::printf("crashed_thread=%d\n", static_cast<int>(gettid()));
    std::fflush(stdout);
    *reinterpret_cast<volatile int*>(unmapped_address) = 1;
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void main_thread_waits_for_the_worker(std::thread& worker)
{
    worker.join();
    asm volatile("" ::: "memory");
}

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return 3;
    create_dump_report = reinterpret_cast<CreateDumpReportFunction>(dlsym(library, kCreateDumpReportSymbol));
    if (create_dump_report == nullptr)
        return 4;
    report_path = argv[2];

    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);

    std::printf("main_thread=%d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    std::thread worker([] {
        // The handler runs on a stack of its own, as the tool's does.
        static char handler_stack[256 * 1024];
        stack_t stack{};
        stack.ss_sp = handler_stack;
        stack.ss_size = sizeof handler_stack;
        sigaltstack(&stack, nullptr);
        worker_thread_writes_to_an_unmapped_address();
    });
    main_thread_waits_for_the_worker(worker);
    return 0;
}

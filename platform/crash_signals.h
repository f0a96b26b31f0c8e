#pragma once

#include <csignal>

#include <sys/types.h>
#include <ucontext.h>

// A process-wide handler for fatal faults: the synchronous fatal signals
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) and std::terminate. It has one
// registered function run for the fault and then ends the process with the
// original signal (default action restored and the signal raised again), so
// the parent and the system still see a crash.
//
// The signal handler itself does only what is async-signal-safe: it hands
// the fault to a thread made at installation for this alone (through a
// pipe) and waits for it, so the function may allocate, take locks and talk
// to servers without meeting a lock the faulting code held. The faulting
// thread stays in the handler meanwhile, its state intact for a dump. Only
// when that thread could not be made does the function run in the handler.
//
// Only one fault is handled per process: a fault while the registered
// function runs (on the same thread) goes straight to the default action, and
// a second thread that faults meanwhile waits for the first one to end the
// process. A function that never returns is cut short by a watchdog that ends
// the process with the original signal after a bounded time (kFatalHandlingSeconds
// unless told otherwise).
namespace platform {

// What the faulting thread knows: the signal and, for a real signal, its
// details and the register state (both null for std::terminate, which names
// SIGABRT).
struct FatalFault {
    int signal_number = 0;
    pid_t thread_id = 0;  // the faulting thread
    const siginfo_t* signal_info = nullptr;
    const ucontext_t* context = nullptr;
};

using FatalFaultFunction = void (*)(const FatalFault& fault);

inline constexpr unsigned kFatalHandlingSeconds = 120;

// Installs (again) the handlers for the whole process with `function` and
// gives the calling thread an alternate signal stack, so that a stack
// overflow can still be handled. Every thread that may fault calls it
// once; the stack is released when the thread ends.
// `handling_seconds` bounds the function's run (the watchdog).
void install_fatal_fault_handler(FatalFaultFunction function, unsigned handling_seconds = kFatalHandlingSeconds);

// Gives the calling thread its alternate signal stack (once per thread).
// Part of install_fatal_fault_handler; for threads that only need the stack.
void ensure_alternate_signal_stack();

} // namespace platform

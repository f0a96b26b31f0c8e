#pragma once

#include <csignal>

#include <ucontext.h>

// A process-wide handler for fatal faults: the synchronous fatal signals
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) and std::terminate. It calls one
// registered function on the faulting thread and then ends the process with
// the original signal (default action restored and the signal raised again),
// so the parent and the system still see a crash.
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

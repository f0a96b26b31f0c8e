// A program that installs the tool's crash filter as the tool does (at
// start-up, and again on a worker thread) and then crashes as its argument
// says: "main-null", "worker-null", "worker-overflow", "abort", "exception",
// "worker-exception" or "double-free" (the allocator aborts while it holds
// its lock). Before it crashes it prints "crashing <thread id>".
#include "crash/crash_registration.h"
#include "probe_faults.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace {

void say_crashing()
{
    std::printf("crashing %d\n", static_cast<int>(gettid()));
    std::fflush(stdout);
}

// Each fault is called, not jumped to, so that its caller stays in the
// backtrace: the empty statement after the call keeps it from being a tail
// call.
[[gnu::noipa]] void main_thread_writes_through_null()
{
    say_crashing();
    crashtest::write_through_null();
    asm volatile("");
}

[[gnu::noipa]] void worker_writes_through_null()
{
    say_crashing();
    crashtest::write_through_null();
    asm volatile("");
}

[[gnu::noipa]] void worker_overflows_its_stack()
{
    say_crashing();
    crashtest::recurse_until_the_stack_ends(0);
    asm volatile("");
}

[[gnu::noipa]] void worker_throws()
{
    say_crashing();
    throw std::runtime_error("nobody catches this");
}

void run_worker(void (*crash)())
{
    std::thread worker([crash] {
        pthread_setname_np(pthread_self(), "crash-worker");
        crash::install_crash_filter_on_thread();
        crash();
    });
    worker.join();
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    crash::install_crash_filter();
    if (mode == "worker-null")
        run_worker(worker_writes_through_null);
    else if (mode == "worker-exception")
        run_worker(worker_throws);
    else if (mode == "worker-overflow")
        run_worker(worker_overflows_its_stack);
    else if (mode == "abort") {
        say_crashing();
        std::abort();
    } else if (mode == "exception") {
        say_crashing();
        throw std::runtime_error("nobody catches this");
    } else if (mode == "double-free") {
        say_crashing();
        // Too large for the per-thread caches: the second free is caught
        // inside the arena, under its lock.
        void* volatile block = std::malloc(4096);
        void* volatile guard = std::malloc(32);
        std::free(block);
        std::free(block);
        std::free(guard);
    } else if (mode == "main-null") {
        main_thread_writes_through_null();
    }
    std::printf("did not crash\n");
    return 0;
}

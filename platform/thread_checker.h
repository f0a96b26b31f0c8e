#pragma once

#include <cstdint>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

// Checks in code that an object meant for one thread is used on that thread.
//
// An object keeps a ThreadChecker as a member; the checker records the
// thread that constructs it (the owner) and each owner-only member function
// starts with `thread_checker_.check();`. A call from any other thread
// aborts the process at once with a message naming the function and both
// threads, instead of racing on the object's state.
//
// The check is always on, release builds included: it costs a thread-local
// read and one integer compare, far below the message handling or painting
// around it, and a wrong-thread call is a data race whose later symptoms
// (a lost message, a torn string) are much harder to trace than an abort
// that names the caller. One build of it also means the tests exercise
// exactly what ships.
namespace platform {

class ThreadChecker {
public:
    ThreadChecker();

    // Whether the calling thread is the owner.
    bool on_owner_thread() const;

    // Returns when called on the owner thread; otherwise writes
    // "<function> called on thread N; it belongs to thread M (file:line)" to
    // stderr and aborts. The default argument names the caller, with its
    // class where the library can tell it (clang 14, which builds the fuzz
    // targets, has no std::source_location: there the compiler's built-ins
    // give the bare function name).
#if defined(__cpp_lib_source_location)
    void check(std::source_location where = std::source_location::current()) const
    {
        if (!on_owner_thread())
            fail(where.function_name(), where.file_name(), where.line());
    }
#else
    void check(const char* function = __builtin_FUNCTION(), const char* file = __builtin_FILE(),
               unsigned line = __builtin_LINE()) const
    {
        if (!on_owner_thread())
            fail(function, file, line);
    }
#endif

    // The kernel id of the owner thread.
    std::uint32_t owner() const { return owner_; }

private:
    [[noreturn]] void fail(const char* function, const char* file, unsigned line) const;

    std::uint32_t owner_;
};

} // namespace platform

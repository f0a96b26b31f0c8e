#pragma once

// The faults the crash probes make on purpose. Each stays a call of its own
// (noipa), so a backtrace names it, and the sanitizers let it happen.
namespace crashtest {

[[gnu::noipa, gnu::no_sanitize("address", "undefined")]] inline void write_through_null()
{
    volatile int* volatile target = nullptr;
    *target = 1;
}

// Never false; the compiler cannot know it, so the recursion stays.
inline volatile bool g_deeper = true;

[[gnu::noipa, gnu::no_sanitize("address", "undefined")]] inline int recurse_until_the_stack_ends(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return g_deeper ? recurse_until_the_stack_ends(depth + 1) + frame[0] : 0;
}

} // namespace crashtest

#include "platform/thread_checker.h"

#include "platform/queue/messages.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

ThreadChecker::ThreadChecker() : owner_(current_thread_id()) {}

bool ThreadChecker::on_owner_thread() const
{
    return current_thread_id() == owner_;
}

void ThreadChecker::fail(const char* function, const char* file, unsigned line) const
{
    // stdio rather than a logger: this must work in whatever state the
    // wrong thread finds the process, and it never returns.
    std::fprintf(stderr, "%s called on thread %u; it belongs to thread %u (%s:%u)\n", function,
                 static_cast<unsigned>(current_thread_id()), static_cast<unsigned>(owner_), file, line);
    std::fflush(stderr);
    std::abort();
}

} // namespace platform

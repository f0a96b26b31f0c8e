#include "platform/queue/messages.h"

#include <unistd.h>

namespace platform {

ThreadId current_thread_id()
{
    // The id never changes for a thread; caching it spares a system call on
    // every post and send.
    thread_local const ThreadId id = static_cast<ThreadId>(::gettid());
    return id;
}

} // namespace platform

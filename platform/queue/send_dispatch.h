#pragma once

#include "platform/queue/messages.h"
#include "platform/queue/window_table.h"

#include <optional>

// Both ends of a message sent to another thread: the sender's wait and the
// owner's handling of what was sent to it.
namespace platform {

class QueueState;

// Queues `message` to the owner of `target` and blocks the calling thread
// until it was handled (its result) or failed (nothing). A caller with a
// queue of its own keeps handling messages sent to it while it waits.
std::optional<LResult> send_to_other_thread(const WindowTable::Target& target, const Message& message);

// Owner thread of `own`: handles the oldest message sent to it, if any.
// False when there was none.
bool handle_one_sent(QueueState& own);

} // namespace platform

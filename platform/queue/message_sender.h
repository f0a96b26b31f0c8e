#pragma once

#include <sys/types.h>

// Which process sent the message whose window procedure or thread-message
// handler runs on the calling thread right now.
namespace platform {

// The process id of the sender of the message being handled on the calling
// thread: set for messages that came from another process, 0 for messages
// of this process and outside any handler. A message handled inside another
// (a send, or a nested loop) answers for itself until it returns. Any
// thread; each thread answers for its own handlers.
pid_t current_message_sender();

// Marks the messages handled on this thread during its life as sent by
// `sender` (0: this process), restoring the outer value when it ends. Used
// wherever the queue calls a procedure or handler.
class MessageSenderScope {
public:
    explicit MessageSenderScope(pid_t sender);
    ~MessageSenderScope();
    MessageSenderScope(const MessageSenderScope&) = delete;
    MessageSenderScope& operator=(const MessageSenderScope&) = delete;

private:
    pid_t outer_;
};

} // namespace platform

#pragma once

#include "platform/queue/messages.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

// One message sent across threads: the record that the sender waits on and
// the owner thread completes (or fails, when the window or its queue ends).
namespace platform {

class QueueState;

class PendingSend {
public:
    // `sender_queue` is the sender thread's queue, woken on completion so
    // that a sender that keeps dispatching notices; null for a thread
    // without a queue, which waits on the condition instead.
    PendingSend(const Message& message, std::shared_ptr<QueueState> sender_queue);

    const Message& message() const { return message_; }

    // Only the first of complete/fail counts.
    void complete(LResult result);
    void fail();

    bool finished() const;
    // The result once finished: nothing when it failed.
    std::optional<LResult> result() const;
    // Blocks until finished (for senders without a queue).
    void wait() const;

private:
    void finish(std::optional<LResult> result);

    const Message message_;
    const std::shared_ptr<QueueState> sender_queue_;
    mutable std::mutex lock_;
    mutable std::condition_variable finished_cv_;
    bool finished_ = false;
    std::optional<LResult> result_;
};

} // namespace platform

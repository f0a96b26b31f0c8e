/*
 * Carries one outcome from the thread that handles a message back to its sender. Both complete and
 * fail go through finish, which records the first outcome under the lock and then, unlocked, wakes
 * the sender.
 */
#include "platform/queue/pending_send.h"

#include "platform/queue/queue_state.h"

#include <utility>

namespace platform {

PendingSend::PendingSend(const Message& message, std::shared_ptr<QueueState> sender_queue)
    : message_(message), sender_queue_(std::move(sender_queue))
{
}

void PendingSend::complete(LResult result)
{
    finish(result);
}

void PendingSend::fail()
{
    finish(std::nullopt);
}

void PendingSend::finish(std::optional<LResult> result)
{
    {
        std::lock_guard guard(lock_);
        if (finished_)
            return;
        finished_ = true;
        result_ = result;
    }
    finished_cv_.notify_all();
    // A sender with a queue sleeps in poll() on its wake event, which the condition variable
    // cannot end.
    if (sender_queue_)
        sender_queue_->wake();
}

bool PendingSend::finished() const
{
    std::lock_guard guard(lock_);
    return finished_;
}

std::optional<LResult> PendingSend::result() const
{
    std::lock_guard guard(lock_);
    return result_;
}

void PendingSend::wait() const
{
    std::unique_lock guard(lock_);
    finished_cv_.wait(guard, [this] { return finished_; });
}

} // namespace platform

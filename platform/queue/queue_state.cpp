/*
 * Passes work from any thread to the owner thread through queues, timers and a quit code guarded
 * by one lock. Adding work fails once the queue is closed; otherwise the item is stored and the
 * owner is woken after the lock is released. Messages leave in the order they came. Sends removed
 * by closing or by dropping a window are failed, so their senders stop waiting.
 */
#include "platform/queue/queue_state.h"

#include "platform/queue/pending_send.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace platform {

QueueState::QueueState(ThreadId owner, std::shared_ptr<Clock> clock)
    : owner_(owner), clock_(std::move(clock))
{
}

void QueueState::wake()
{
    // The owner never sleeps while it is the one adding work.
    if (current_thread_id() != owner_)
        wake_.signal();
}

bool QueueState::push_sent(std::shared_ptr<PendingSend> send)
{
    {
        std::lock_guard guard(lock_);
        // A refused send is neither completed nor failed here, so the caller must not wait on it.
        if (closed_)
            return false;
        sent_.push_back(std::move(send));
    }
    wake();
    return true;
}

bool QueueState::push_posted(const Message& message)
{
    {
        std::lock_guard guard(lock_);
        if (closed_)
            return false;
        posted_.push_back(message);
    }
    wake();
    return true;
}

bool QueueState::request_quit(int exit_code)
{
    {
        std::lock_guard guard(lock_);
        if (closed_)
            return false;
        // Only one request is kept: asking with 1 and then 2 before it is taken leaves 2.
        quit_code_ = exit_code;
    }
    wake();
    return true;
}

bool QueueState::set_timer(WindowHandle window, WParam id, Clock::Duration period)
{
    {
        std::lock_guard guard(lock_);
        if (closed_)
            return false;
        timers_.set(window, id, period, clock_->now());
    }
    // A sleeping owner must learn of a deadline earlier than its own.
    wake();
    return true;
}

bool QueueState::kill_timer(WindowHandle window, WParam id)
{
    // No wake is needed: at worst the owner wakes for a deadline that is gone, and take_due_timer
    // finds nothing due.
    std::lock_guard guard(lock_);
    return timers_.kill(window, id);
}

void QueueState::drop_window(WindowHandle window)
{
    std::vector<std::shared_ptr<PendingSend>> failed;
    {
        std::lock_guard guard(lock_);
        std::erase_if(posted_, [window](const Message& m) { return m.window == window; });
        timers_.kill_all(window);
        for (auto it = sent_.begin(); it != sent_.end();) {
            if ((*it)->message().window == window) {
                failed.push_back(std::move(*it));
                it = sent_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the lock: failing wakes the senders' queues.
    for (auto& send : failed)
        send->fail();
}

void QueueState::close()
{
    std::deque<std::shared_ptr<PendingSend>> failed;
    {
        std::lock_guard guard(lock_);
        // Set in the same locked section as the swap, so no send can slip in after it and leave
        // its sender waiting forever.
        closed_ = true;
        failed.swap(sent_);
        posted_.clear();
        timers_.clear();
        quit_code_.reset();
    }
    for (auto& send : failed)
        send->fail();
}

std::shared_ptr<PendingSend> QueueState::take_sent()
{
    std::lock_guard guard(lock_);
    if (sent_.empty())
        return nullptr;
    auto send = std::move(sent_.front());
    sent_.pop_front();
    return send;
}

std::optional<Message> QueueState::take_posted()
{
    std::lock_guard guard(lock_);
    if (posted_.empty())
        return std::nullopt;
    Message message = posted_.front();
    posted_.pop_front();
    return message;
}

std::optional<int> QueueState::quit_request(bool consume)
{
    std::lock_guard guard(lock_);
    // Copied before the reset, so a consuming call still returns the code.
    const auto code = quit_code_;
    if (consume)
        quit_code_.reset();
    return code;
}

std::optional<TimerHeap::Fired> QueueState::take_due_timer()
{
    std::lock_guard guard(lock_);
    // Yields one timer per call; others that are due wait for further calls.
    return timers_.take_due(clock_->now());
}

std::optional<std::chrono::milliseconds> QueueState::time_to_next_timer() const
{
    std::lock_guard guard(lock_);
    const auto deadline = timers_.next_deadline();
    if (!deadline)
        return std::nullopt;
    return clock_->real_wait_until(*deadline);
}

} // namespace platform

/*
 * Supplies the time that queue loops measure timers against, in one form that follows steady_clock
 * and one that moves only when advanced. A subscription object carries a clock pointer and an id
 * back to the clock that issued it, so ending the object removes the callback. The manual tick
 * count is atomic and apart from the locked subscriber map, so reading the time never waits for
 * running callbacks.
 */
#include "platform/queue/clock.h"

#include <utility>

namespace platform {

ClockSubscription Clock::subscribe(std::function<void()> /*on_jump*/)
{
    return {};
}

ClockSubscription::ClockSubscription(ClockSubscription&& other) noexcept
    : clock_(std::exchange(other.clock_, nullptr)), id_(std::exchange(other.id_, 0))
{
}

ClockSubscription& ClockSubscription::operator=(ClockSubscription&& other) noexcept
{
    if (this != &other) {
        // Ends the subscription held so far; overwriting the id first would leave its callback
        // registered with nothing left to remove it.
        reset();
        clock_ = std::exchange(other.clock_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void ClockSubscription::reset()
{
    if (clock_)
        clock_->unsubscribe(id_);
    clock_ = nullptr;
    id_ = 0;
}

Clock::TimePoint SteadyClock::now() const
{
    return std::chrono::steady_clock::now();
}

// A deadline 1.2 ms ahead gives 2 ms; one already reached gives 0.
std::optional<std::chrono::milliseconds> SteadyClock::real_wait_until(TimePoint deadline) const
{
    const auto left = deadline - now();
    if (left <= Duration::zero())
        return std::chrono::milliseconds(0);
    // Rounded up: waking a little late is harmless, waking early only spins
    // once more around the loop.
    return std::chrono::ceil<std::chrono::milliseconds>(left);
}

Clock::TimePoint ManualClock::now() const
{
    return TimePoint(Duration(ticks_.load(std::memory_order_acquire)));
}

std::optional<std::chrono::milliseconds> ManualClock::real_wait_until(TimePoint deadline) const
{
    if (deadline <= now())
        return std::chrono::milliseconds(0);
    return std::nullopt;
}

ClockSubscription ManualClock::subscribe(std::function<void()> on_jump)
{
    std::lock_guard guard(subscribers_lock_);
    const std::uint64_t id = next_id_++;
    subscribers_.emplace(id, std::move(on_jump));
    return ClockSubscription(this, id);
}

void ManualClock::unsubscribe(std::uint64_t id)
{
    std::lock_guard guard(subscribers_lock_);
    subscribers_.erase(id);
}

// The ticks move before the callbacks run, so a loop woken by one already reads the new time. The
// mutex is not recursive: a callback must not subscribe to this clock or end a subscription on it.
void ManualClock::advance(Duration by)
{
    if (by <= Duration::zero())
        return;
    ticks_.fetch_add(by.count(), std::memory_order_acq_rel);
    // Called under the lock so that a subscription that has ended is never
    // called afterwards; the callbacks only wake loops and return.
    std::lock_guard guard(subscribers_lock_);
    for (auto& [id, on_jump] : subscribers_)
        on_jump();
}

std::shared_ptr<Clock> real_clock()
{
    static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
    return clock;
}

} // namespace platform

/*
 * Keeps timers in two indexes that must agree: a map by window and id for lookup, and a set by
 * deadline whose first entry is due next. Adding, moving or removing a timer updates both.
 */
#include "platform/queue/timer_heap.h"

namespace platform {

void TimerHeap::schedule(const Key& key, Timer& timer, Clock::TimePoint deadline)
{
    // The set entry is found by its old deadline, so it must go before the field changes.
    by_deadline_.erase({timer.deadline, key});
    timer.deadline = deadline;
    by_deadline_.insert({deadline, key});
}

void TimerHeap::set(WindowHandle window, WParam id, Clock::Duration period, Clock::TimePoint now)
{
    // A period of zero would make the timer due forever and the folding of
    // missed periods divide by zero.
    if (period <= Clock::Duration::zero())
        period = Clock::Duration(1);
    const Key key{window.value, id};
    auto [it, inserted] = timers_.try_emplace(key, Timer{period, now + period});
    if (inserted) {
        by_deadline_.insert({it->second.deadline, key});
        return;
    }
    it->second.period = period;
    schedule(key, it->second, now + period);
}

bool TimerHeap::kill(WindowHandle window, WParam id)
{
    const auto it = timers_.find({window.value, id});
    if (it == timers_.end())
        return false;
    by_deadline_.erase({it->second.deadline, it->first});
    timers_.erase(it);
    return true;
}

void TimerHeap::kill_all(WindowHandle window)
{
    // Id 0 sorts first, so this finds the window's first timer, whatever its id.
    auto it = timers_.lower_bound({window.value, 0});
    while (it != timers_.end() && it->first.first == window.value) {
        by_deadline_.erase({it->second.deadline, it->first});
        it = timers_.erase(it);
    }
}

void TimerHeap::clear()
{
    timers_.clear();
    by_deadline_.clear();
}

std::optional<Clock::TimePoint> TimerHeap::next_deadline() const
{
    if (by_deadline_.empty())
        return std::nullopt;
    return by_deadline_.begin()->first;
}

std::optional<TimerHeap::Fired> TimerHeap::take_due(Clock::TimePoint now)
{
    if (by_deadline_.empty() || by_deadline_.begin()->first > now)
        return std::nullopt;
    // Copied, because schedule erases the set entry it comes from.
    const Key key = by_deadline_.begin()->second;
    Timer& timer = timers_.at(key);
    // With period 10, deadline 100 and now 125, missed is 2 and the next deadline 130; at exactly
    // 100 it is 110.
    const auto missed = (now - timer.deadline) / timer.period;
    schedule(key, timer, timer.deadline + (missed + 1) * timer.period);
    return Fired{WindowHandle{key.first}, key.second};
}

} // namespace platform

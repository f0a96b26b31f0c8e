#pragma once

#include "platform/queue/clock.h"
#include "platform/queue/messages.h"

#include <map>
#include <optional>
#include <set>
#include <utility>

// The window timers of one queue, ordered by their next deadline. Not
// thread-safe: the queue guards it with its lock.
namespace platform {

class TimerHeap {
public:
    struct Fired {
        WindowHandle window;
        WParam id = 0;
    };

    // Starts the timer, or restarts it with a new period; the first
    // deadline is one period after `now`.
    void set(WindowHandle window, WParam id, Clock::Duration period, Clock::TimePoint now);
    bool kill(WindowHandle window, WParam id);
    void kill_all(WindowHandle window);
    void clear();

    std::optional<Clock::TimePoint> next_deadline() const;

    // The timer with the earliest deadline at or before `now`, if any. Its
    // next deadline becomes the first of its period boundaries after `now`,
    // so periods missed meanwhile fold into this one firing.
    std::optional<Fired> take_due(Clock::TimePoint now);

private:
    using Key = std::pair<std::uint32_t, WParam>;
    struct Timer {
        Clock::Duration period;
        Clock::TimePoint deadline;
    };

    void schedule(const Key& key, Timer& timer, Clock::TimePoint deadline);

    std::map<Key, Timer> timers_;
    std::set<std::pair<Clock::TimePoint, Key>> by_deadline_;
};

} // namespace platform

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

// The time source of a message queue's timers. Each queue is given its own
// clock (the real one by default), so tests can run timer rules of seconds
// in a moment by advancing a manual clock; there is no global clock.
namespace platform {

class ClockSubscription;

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;

    // Current time. Thread-safe.
    virtual TimePoint now() const = 0;

    // How long a loop may sleep in real time before `deadline` comes, or
    // nothing when only advancing the clock brings it nearer (the clock then
    // calls its subscribers, which wake their loops). Thread-safe.
    virtual std::optional<std::chrono::milliseconds> real_wait_until(TimePoint deadline) const = 0;

    // Calls `on_jump` (on the thread that moves the clock) whenever the
    // clock jumps forward; the call stops when the subscription ends. A
    // clock that only flows with real time never calls it.
    virtual ClockSubscription subscribe(std::function<void()> on_jump);

protected:
    friend class ClockSubscription;
    virtual void unsubscribe(std::uint64_t /*id*/) {}
};

// Ends a clock subscription on destruction (move-only). After unsubscribe
// returns, the callback is not running and will not run again. It must not
// outlive its clock.
class ClockSubscription {
public:
    ClockSubscription() = default;
    ClockSubscription(Clock* clock, std::uint64_t id) : clock_(clock), id_(id) {}
    ClockSubscription(ClockSubscription&& other) noexcept;
    ClockSubscription& operator=(ClockSubscription&& other) noexcept;
    ClockSubscription(const ClockSubscription&) = delete;
    ClockSubscription& operator=(const ClockSubscription&) = delete;
    ~ClockSubscription() { reset(); }

    void reset();

private:
    Clock* clock_ = nullptr;
    std::uint64_t id_ = 0;
};

// std::chrono::steady_clock.
class SteadyClock final : public Clock {
public:
    TimePoint now() const override;
    std::optional<std::chrono::milliseconds> real_wait_until(TimePoint deadline) const override;
};

// A clock that stands still until a test advances it. Advancing wakes every
// queue that uses it, so timers that came due fire at once. Thread-safe:
// the test thread advances while queue threads read.
class ManualClock final : public Clock {
public:
    TimePoint now() const override;
    std::optional<std::chrono::milliseconds> real_wait_until(TimePoint deadline) const override;
    ClockSubscription subscribe(std::function<void()> on_jump) override;

    // Moves the clock forward by `by` (negative steps are ignored) and
    // calls the subscribers.
    void advance(Duration by);

private:
    void unsubscribe(std::uint64_t id) override;

    std::atomic<Duration::rep> ticks_{0};
    std::mutex subscribers_lock_;
    std::uint64_t next_id_ = 1;
    std::unordered_map<std::uint64_t, std::function<void()>> subscribers_;
};

// The real clock, shared by every queue that is given none.
std::shared_ptr<Clock> real_clock();

} // namespace platform

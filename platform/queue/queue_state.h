#pragma once

#include "platform/queue/clock.h"
#include "platform/queue/messages.h"
#include "platform/queue/timer_heap.h"
#include "platform/queue/wake_event.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

// The shared part of one thread's message queue: what other threads put in
// (sent and posted messages, timers, the quit request) and the owner thread
// takes out. Other threads reach it through the window table; the owner's
// MessageQueue holds it and closes it when it ends.
//
// Every member is thread-safe; the take_* members are meant for the owner.
namespace platform {

class PendingSend;

class QueueState {
public:
    QueueState(ThreadId owner, std::shared_ptr<Clock> clock);

    ThreadId owner() const { return owner_; }
    Clock& clock() const { return *clock_; }
    const std::shared_ptr<Clock>& shared_clock() const { return clock_; }

    // False (and nothing queued) once the queue is closed.
    bool push_sent(std::shared_ptr<PendingSend> send);
    bool push_posted(const Message& message);
    bool request_quit(int exit_code);
    bool set_timer(WindowHandle window, WParam id, Clock::Duration period);
    bool kill_timer(WindowHandle window, WParam id);

    // Forgets a window that has ended: drops its posted messages and
    // timers and fails the sends that wait on it.
    void drop_window(WindowHandle window);

    // Ends the queue: fails every waiting send and refuses everything
    // from now on.
    void close();

    std::shared_ptr<PendingSend> take_sent();
    std::optional<Message> take_posted();
    // The quit request; with `consume` false it stays pending.
    std::optional<int> quit_request(bool consume);
    std::optional<TimerHeap::Fired> take_due_timer();

    // How long the owner may sleep before the next timer: nothing for
    // "until woken".
    std::optional<std::chrono::milliseconds> time_to_next_timer() const;

    void wake();
    int wake_fd() const { return wake_.fd(); }
    bool can_sleep() const { return wake_.valid(); }
    void drain_wakes() { wake_.drain(); }

private:
    const ThreadId owner_;
    const std::shared_ptr<Clock> clock_;
    WakeEvent wake_;

    mutable std::mutex lock_;
    bool closed_ = false;
    std::deque<std::shared_ptr<PendingSend>> sent_;
    std::deque<Message> posted_;
    std::optional<int> quit_code_;
    TimerHeap timers_;
};

} // namespace platform

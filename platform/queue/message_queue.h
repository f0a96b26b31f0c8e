#pragma once

#include "platform/queue/clock.h"
#include "platform/queue/messages.h"
#include "platform/thread_checker.h"

#include <poll.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

// The message queue and loop of one thread.
namespace platform {

class QueueState;
class MessageQueue;
class FdWatchSet;

// A file descriptor that a queue's loop watches (e.g. the window backend's
// display connection or a socket of cross-process messages). Ends the watch
// on destruction. Move-only; create, move and destroy it on the queue's
// thread. Outliving the queue is harmless: it then ends nothing.
class FdWatch {
public:
    FdWatch() = default;
    FdWatch(FdWatch&& other) noexcept;
    FdWatch& operator=(FdWatch&& other) noexcept;
    FdWatch(const FdWatch&) = delete;
    FdWatch& operator=(const FdWatch&) = delete;
    ~FdWatch() { reset(); }

    explicit operator bool() const { return id_ != 0; }
    void reset();

private:
    friend class MessageQueue;
    FdWatch(std::weak_ptr<FdWatchSet> set, std::uint64_t id) : set_(std::move(set)), id_(id) {}
    std::weak_ptr<FdWatchSet> set_;
    std::uint64_t id_ = 0;
};

// The queue of the thread that constructs it (its owner thread), which from
// then on can own windows and receive thread messages. One per thread: a
// second queue on the same thread is not registered, so it can neither own
// windows nor take thread messages.
//
// Threading: every member is for the owner thread only, except
// thread_id(), clock() and wake(), which any thread may call; a call of
// another member from another thread aborts, naming it. Destroy it on
// the owner thread; windows still registered are then removed without
// WM_DESTROY (their procedures are not called again), and every send that
// waits on this queue fails at once.
//
// Loops (get_message, run, run_modal_loop, dispatch_pending) may nest
// inside window procedures: a modal dialog runs run_modal_loop from within a
// click handler, and sent messages keep being handled inside it.
//
// Priority when taking work: sent messages, then posted (window and thread)
// messages in order, then the quit request, then due timers, then the idle
// handler. Callbacks of ready watched descriptors run once per request for
// work and after every sleep. The loop sleeps in poll() until a message, a
// watched descriptor or the next timer; it never polls idly.
class MessageQueue {
public:
    // A queue timed by `clock` (the real clock when null).
    explicit MessageQueue(std::shared_ptr<Clock> clock = nullptr);
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // The calling thread's queue, or null when it has none.
    static MessageQueue* current();

    ThreadId thread_id() const;
    Clock& clock() const;

    // Waits for the next posted message, thread message or timer and
    // returns it in `out` (handling sent messages and descriptor callbacks
    // meanwhile). Returns false, with WM_QUIT and the exit code in wparam,
    // when the quit request is taken.
    bool get_message(Message& out);

    // Like get_message without waiting: false when nothing is ready (or the
    // quit request is due, which stays pending).
    bool peek_message(Message& out);

    // Calls the procedure of `msg.window` when it is alive (0 otherwise).
    // Thread messages go to the thread-message handler, if any.
    LResult dispatch_message(const Message& msg);

    // get_message + dispatch_message until the quit request; returns its
    // exit code.
    int run();

    // A modal loop: dispatches until `keep_running` returns false (checked
    // before waiting and after every message) or a quit request comes. On a
    // quit request the request is made again for the enclosing loop and the
    // result is false; otherwise true. Something that changes the predicate
    // from another thread must call wake().
    bool run_modal_loop(const std::function<bool()>& keep_running);

    // Handles every piece of work that is ready now, without waiting, and
    // returns how many there were. Leaves a quit request pending. Meant for
    // tests that drive a queue step by step.
    std::size_t dispatch_pending();

    // Asks this thread's loops to end with `exit_code` as soon as no posted
    // message is waiting.
    void post_quit(int exit_code);

    // Called on the owner thread for each thread message that a loop
    // dispatches (WM_QUIT excepted). Replaces any previous handler.
    void set_thread_message_handler(std::function<void(const Message&)> handler);

    // Called on the owner thread when a loop has found nothing left to do,
    // right before it would sleep (or return, for dispatch_pending and
    // peek_message): the place for work that should wait until the queue is
    // empty, such as painting what messages invalidated, or taking input a
    // backend buffered away from its descriptor. Return true when it did
    // something; the loop then looks for work again before sleeping. It runs
    // at most once per wake-up. Replaces any previous handler.
    void set_idle_handler(std::function<bool()> handler);

    // Watches `fd` for `events` (POLLIN, POLLOUT, ...); `on_ready` is called
    // on this thread with the returned events whenever a loop finds it ready
    // (it is level-triggered: read what is there, or the loop wakes again).
    // The callback may start and end watches, its own too. The queue does
    // not own `fd`.
    FdWatch watch_fd(int fd, short events, std::function<void(short revents)> on_ready);

    // Makes a sleeping loop look for work again (re-checking modal
    // predicates). Any thread.
    void wake();

private:
    enum class Found { message, quit, nothing, stopped };

    // The next piece of work for a loop. Sent messages and descriptor
    // callbacks are handled inside (counted in `handled`); a posted
    // message, timer or (with `take_quit`) the quit request is returned.
    // `keep_running`, when given, is checked before every step.
    Found next_work(Message& out, bool may_wait, bool take_quit, const std::function<bool()>* keep_running,
                    std::size_t& handled);
    void sleep_until_work(std::size_t& handled);
    bool run_idle_handler();

    ThreadChecker thread_checker_;
    std::shared_ptr<QueueState> state_;
    ClockSubscription clock_subscription_;
    std::shared_ptr<FdWatchSet> watches_;
    std::function<void(const Message&)> thread_message_handler_;
    std::function<bool()> idle_handler_;
    bool registered_ = false;
};

} // namespace platform

/*
 * Runs one thread's message loop over sent and posted messages, timers, watched descriptors and an
 * idle handler. The public loops all go through next_work, which handles sent messages,
 * descriptors and idle work itself and hands posted messages, timers and quit requests back to its
 * caller, usually for dispatch_message. When nothing is left it sleeps in poll() until a wake, a
 * ready descriptor or the next timer. The queue state is shared with the window table, and most
 * calls are checked to come from the owner thread.
 */
#include "platform/queue/message_queue.h"

#include "platform/queue/fd_watch_set.h"
#include "platform/queue/message_sender.h"
#include "platform/queue/queue_state.h"
#include "platform/queue/send_dispatch.h"
#include "platform/queue/window_registry.h"
#include "platform/queue/window_table.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

namespace platform {

FdWatch::FdWatch(FdWatch&& other) noexcept
    : set_(std::move(other.set_)), id_(std::exchange(other.id_, 0))
{
}

FdWatch& FdWatch::operator=(FdWatch&& other) noexcept
{
    if (this != &other) {
        // Ends the watch held so far, which nothing could remove once its id is overwritten.
        reset();
        set_ = std::move(other.set_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void FdWatch::reset()
{
    // The set may have gone together with its queue; a watch that outlives it then only clears
    // itself.
    if (const auto set = set_.lock())
        set->remove(id_);
    set_.reset();
    id_ = 0;
}

MessageQueue::MessageQueue(std::shared_ptr<Clock> clock)
    : state_(std::make_shared<QueueState>(current_thread_id(), clock ? std::move(clock) : real_clock())),
      watches_(std::make_shared<FdWatchSet>())
{
    registered_ = WindowTable::instance().add_thread(state_, this);
    // The callback holds a plain pointer to the state, so the subscription must end before the
    // state does; the destructor therefore resets it first.
    clock_subscription_ = state_->clock().subscribe([state = state_.get()] { state->wake(); });
}

MessageQueue::~MessageQueue()
{
    thread_checker_.check();
    clock_subscription_.reset();
    // Closed first, so that nothing can be queued to a window between its
    // removal and the end of the queue; waiting senders are released here.
    state_->close();
    if (registered_) {
        auto& table = WindowTable::instance();
        table.remove_thread(*state_);
        table.remove_windows_of(*state_);
    }
}

MessageQueue* MessageQueue::current()
{
    return WindowTable::instance().queue_of(current_thread_id());
}

ThreadId MessageQueue::thread_id() const
{
    return state_->owner();
}

Clock& MessageQueue::clock() const
{
    return state_->clock();
}

void MessageQueue::wake()
{
    state_->wake();
}

void MessageQueue::post_quit(int exit_code)
{
    thread_checker_.check();
    state_->request_quit(exit_code);
}

void MessageQueue::set_thread_message_handler(std::function<void(const Message&)> handler)
{
    thread_checker_.check();
    thread_message_handler_ = std::move(handler);
}

void MessageQueue::set_idle_handler(std::function<bool()> handler)
{
    thread_checker_.check();
    idle_handler_ = std::move(handler);
}

bool MessageQueue::run_idle_handler()
{
    if (!idle_handler_)
        return false;
    // A copy: the handler may replace itself.
    const auto handler = idle_handler_;
    return handler();
}

FdWatch MessageQueue::watch_fd(int fd, short events, std::function<void(short revents)> on_ready)
{
    thread_checker_.check();
    // A negative descriptor or an empty callback yields an empty watch, and nothing is added to
    // the set.
    if (fd < 0 || !on_ready)
        return {};
    return FdWatch(watches_, watches_->add(fd, events, std::move(on_ready)));
}

void MessageQueue::sleep_until_work(std::size_t& handled)
{
    // Index 0 is the wake descriptor and the watches follow it, which is why run_ready below
    // starts at 1.
    std::vector<pollfd> fds{pollfd{state_->wake_fd(), POLLIN, 0}};
    watches_->append_to(fds);
    // With -1 poll() waits without limit. A timer wait beyond INT_MAX ms is cut to fit the int;
    // the sleep then ends early and next_work simply goes round again.
    int timeout_ms = -1;
    if (const auto wait = state_->time_to_next_timer())
        timeout_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait->count(), INT_MAX));
    // When the state does not allow a full sleep, the wait is capped at 10 ms: -1 and 250 both
    // become 10, while 4 stays 4.
    if (!state_->can_sleep())
        timeout_ms = timeout_ms < 0 ? 10 : std::min(timeout_ms, 10);
    int ready;
    while ((ready = ::poll(fds.data(), fds.size(), timeout_ms)) < 0 && errno == EINTR) {
    }
    if (ready <= 0)
        return;
    // Drained before next_work looks for work again, so whatever was queued ahead of these wakes
    // is still found on that pass.
    if (fds[0].revents != 0)
        state_->drain_wakes();
    handled += watches_->run_ready(fds, 1);
}

// Each `continue` goes back to the top, so sent messages are tried again before anything of lower
// rank: posted messages, then a quit request, due timers and idle work. `handled` counts only what
// is completed in here, not the message returned in `out`.
MessageQueue::Found MessageQueue::next_work(Message& out, bool may_wait, bool take_quit,
                                            const std::function<bool()>* keep_running, std::size_t& handled)
{
    // Descriptors are looked at once per call, here or in the sleep: a
    // callback that leaves its descriptor ready must not keep the caller
    // from ever getting to messages.
    bool descriptors_checked = false;
    bool idle_ran = false;
    for (;;) {
        if (keep_running && !(*keep_running)())
            return Found::stopped;
        if (handle_one_sent(*state_)) {
            ++handled;
            continue;
        }
        if (!descriptors_checked) {
            descriptors_checked = true;
            if (const std::size_t ran = watches_->run_ready_now()) {
                handled += ran;
                continue;
            }
        }
        if (auto posted = state_->take_posted()) {
            // A window may have ended after the message was queued.
            if (posted->window && !is_window(posted->window))
                continue;
            out = *posted;
            return Found::message;
        }
        // Reached only when no posted message is left, so those queued ahead of a quit are still
        // delivered. A caller that does not take quits stops here, and while the request is
        // pending it gets neither timers nor idle work.
        if (auto code = state_->quit_request(take_quit)) {
            if (!take_quit)
                return Found::nothing;
            out = Message{{}, WM_QUIT, static_cast<WParam>(*code), 0};
            return Found::quit;
        }
        if (auto fired = state_->take_due_timer()) {
            // A timer set while its window was ending outlives the window.
            if (!is_window(fired->window)) {
                state_->kill_timer(fired->window, fired->id);
                continue;
            }
            out = Message{fired->window, WM_TIMER, fired->id, 0};
            return Found::message;
        }
        if (!idle_ran) {
            // Set before the call, so a handler that keeps returning true runs once per sleep and
            // cannot hold the loop awake. True causes another pass, which picks up anything the
            // handler queued.
            idle_ran = true;
            if (run_idle_handler()) {
                ++handled;
                continue;
            }
        }
        if (!may_wait)
            return Found::nothing;
        sleep_until_work(handled);
        idle_ran = false;
    }
}

// As it may wait and takes quits, false means a quit request, and `out` then holds WM_QUIT with
// the exit code in wparam.
bool MessageQueue::get_message(Message& out)
{
    thread_checker_.check();
    std::size_t handled = 0;
    return next_work(out, true, true, nullptr, handled) == Found::message;
}

// More than a look: the message is taken off the queue, and sent messages, ready descriptors and
// the idle handler may run first. False also covers a pending quit, which is not reported.
bool MessageQueue::peek_message(Message& out)
{
    thread_checker_.check();
    std::size_t handled = 0;
    return next_work(out, false, false, nullptr, handled) == Found::message;
}

LResult MessageQueue::dispatch_message(const Message& msg)
{
    thread_checker_.check();
    // Lives until this function returns, so it covers the thread handler as well as the window
    // procedure.
    const MessageSenderScope sender(msg.sender_process);
    if (!msg.window) {
        if (msg.message != WM_QUIT && thread_message_handler_) {
            // A copy: the handler may replace itself.
            const auto handler = thread_message_handler_;
            handler(msg);
        }
        return 0;
    }
    const auto target = WindowTable::instance().find(msg.window);
    // A window that has ended or belongs to another queue gets no call; its procedure must run on
    // its own thread.
    if (!target || target->queue != state_)
        return 0;
    return (*target->proc)(msg.window, msg.message, msg.wparam, msg.lparam);
}

int MessageQueue::run()
{
    thread_checker_.check();
    Message msg;
    while (get_message(msg))
        dispatch_message(msg);
    // The failed get_message left WM_QUIT in `msg`, so wparam is the exit code given to post_quit.
    return static_cast<int>(msg.wparam);
}

// True means keep_running ended the loop, false that a quit did. The predicate is tested before
// each piece of work but not during a sleep, so a change made on another thread needs a wake() to
// be noticed promptly.
bool MessageQueue::run_modal_loop(const std::function<bool()>& keep_running)
{
    thread_checker_.check();
    for (;;) {
        Message msg;
        std::size_t handled = 0;
        switch (next_work(msg, true, true, &keep_running, handled)) {
        case Found::stopped:
            return true;
        case Found::quit:
            // The enclosing loop has to see the request too.
            post_quit(static_cast<int>(msg.wparam));
            return false;
        case Found::message:
            dispatch_message(msg);
            break;
        // Not returned when waiting and quits are both allowed, as here; the case completes the
        // switch.
        case Found::nothing:
            break;
        }
    }
}

// The count includes work done inside next_work: two sent messages and one posted give 2 from
// there plus 1 here, so 3. Messages posted by the handlers meanwhile are dispatched too, so a
// handler that always posts another keeps this from returning.
std::size_t MessageQueue::dispatch_pending()
{
    thread_checker_.check();
    std::size_t handled = 0;
    for (;;) {
        Message msg;
        if (next_work(msg, false, false, nullptr, handled) != Found::message)
            return handled;
        dispatch_message(msg);
        ++handled;
    }
}

} // namespace platform

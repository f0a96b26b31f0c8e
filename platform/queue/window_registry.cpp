/*
 * Routes each window operation to the thread that owns the window. A function looks the handle or
 * thread up in WindowTable and gets shared pointers, so it works on the queue and the procedure
 * after the table's lock is released and both stay alive even if the window is removed meanwhile.
 * A failed lookup ends the call with false or an empty result.
 */
#include "platform/queue/window_registry.h"

#include "platform/queue/message_sender.h"
#include "platform/queue/queue_state.h"
#include "platform/queue/send_dispatch.h"
#include "platform/queue/window_table.h"

#include <algorithm>
#include <utility>

namespace platform {

namespace {

// Like the system's bounds: the minimum keeps a zero period from firing on
// every turn of the loop, the maximum (about 24.8 days) keeps deadlines
// far from the clock's overflow.
constexpr std::chrono::milliseconds minimum_timer_period{10};
constexpr std::chrono::milliseconds maximum_timer_period{0x7FFFFFFF};

} // namespace

WindowHandle register_window(WindowProc proc)
{
    if (!proc)
        return {};
    auto& table = WindowTable::instance();
    auto owner = table.state_of(current_thread_id());
    if (!owner)
        return {};
    // The result is also empty once the table has used up its handle numbers; the first handle
    // given out is 0x10001.
    return table.add_window(std::move(owner), std::move(proc));
}

bool destroy_window(WindowHandle window)
{
    auto& table = WindowTable::instance();
    // The window is marked here, so a destroy_window call for the same handle from inside its
    // WM_DESTROY handler gets no target and returns false instead of recursing.
    const auto target = table.begin_destroy(window, current_thread_id());
    if (!target)
        return false;
    // The procedure sees its window alive one last time, as it would
    // expect to when it tears down what belongs to it.
    {
        const MessageSenderScope local_sender(0);
        (*target->proc)(window, WM_DESTROY, 0, 0);
    }
    // The table entry goes first, so new lookups fail before the queue is cleared. In the reverse
    // order a post arriving between the two steps would still find the window and could queue a
    // message behind the clearing.
    table.remove_window(window);
    target->queue->drop_window(window);
    return true;
}

bool is_window(WindowHandle window)
{
    // This stays true while the window handles WM_DESTROY, because find() ignores the destroying
    // mark.
    return WindowTable::instance().find(window).has_value();
}

std::optional<ThreadId> window_thread_id(WindowHandle window)
{
    const auto target = WindowTable::instance().find(window);
    if (!target)
        return std::nullopt;
    return target->queue->owner();
}

std::optional<LResult> send_message(WindowHandle window, MessageId message, WParam wparam, LParam lparam)
{
    const auto target = WindowTable::instance().find(window);
    if (!target)
        return std::nullopt;
    // Waiting on its own queue would block the very thread that has to answer, so the owner calls
    // the procedure directly. `target` keeps the procedure alive even if it destroys its own
    // window during the call.
    if (target->queue->owner() == current_thread_id()) {
        const MessageSenderScope local_sender(0);
        return (*target->proc)(window, message, wparam, lparam);
    }
    return send_to_other_thread(*target, Message{window, message, wparam, lparam});
}

bool post_message(WindowHandle window, MessageId message, WParam wparam, LParam lparam)
{
    const auto target = WindowTable::instance().find(window);
    if (!target)
        return false;
    return target->queue->push_posted(Message{window, message, wparam, lparam});
}

bool post_message(Message message)
{
    const auto target = WindowTable::instance().find(message.window);
    if (!target)
        return false;
    return target->queue->push_posted(std::move(message));
}

bool post_thread_message(ThreadId thread, MessageId message, WParam wparam, LParam lparam)
{
    const auto state = WindowTable::instance().state_of(thread);
    if (!state)
        return false;
    // Quitting is a request to the queue state, not a queued message; wparam is narrowed to int as
    // the exit code.
    if (message == WM_QUIT)
        return state->request_quit(static_cast<int>(wparam));
    return state->push_posted(Message{{}, message, wparam, lparam});
}

bool set_timer(WindowHandle window, WParam id, std::chrono::milliseconds period)
{
    const auto target = WindowTable::instance().find(window);
    if (!target)
        return false;
    // A period of 0 or a negative one becomes 10 ms, while 16 ms passes unchanged.
    return target->queue->set_timer(window, id, std::clamp(period, minimum_timer_period, maximum_timer_period));
}

bool kill_timer(WindowHandle window, WParam id)
{
    const auto target = WindowTable::instance().find(window);
    if (!target)
        return false;
    return target->queue->kill_timer(window, id);
}

bool post_thread_message(ThreadId thread, Message message)
{
    const auto state = WindowTable::instance().state_of(thread);
    if (!state || message.window || message.message == WM_QUIT)
        return false;
    return state->push_posted(std::move(message));
}

} // namespace platform

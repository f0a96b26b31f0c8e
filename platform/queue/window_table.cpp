#include "platform/queue/window_table.h"

#include "platform/queue/queue_state.h"

#include <utility>

namespace platform {

WindowTable& WindowTable::instance()
{
    // Deliberately never destroyed: static destruction order must not pull
    // it away from a thread that still posts during exit.
    static WindowTable* const table = new WindowTable;
    return *table;
}

bool WindowTable::add_thread(std::shared_ptr<QueueState> state, MessageQueue* queue)
{
    std::lock_guard guard(lock_);
    const ThreadId thread = state->owner();
    return threads_.try_emplace(thread, Thread{std::move(state), queue}).second;
}

void WindowTable::remove_thread(const QueueState& state)
{
    std::lock_guard guard(lock_);
    const auto it = threads_.find(state.owner());
    if (it != threads_.end() && it->second.state.get() == &state)
        threads_.erase(it);
}

MessageQueue* WindowTable::queue_of(ThreadId thread) const
{
    std::lock_guard guard(lock_);
    const auto it = threads_.find(thread);
    return it == threads_.end() ? nullptr : it->second.queue;
}

std::shared_ptr<QueueState> WindowTable::state_of(ThreadId thread) const
{
    std::lock_guard guard(lock_);
    const auto it = threads_.find(thread);
    return it == threads_.end() ? nullptr : it->second.state;
}

WindowHandle WindowTable::add_window(std::shared_ptr<QueueState> owner, WindowProc proc)
{
    std::lock_guard guard(lock_);
    // Handles only grow, so a stale handle never names a newer window. The
    // limit keeps them printable as a positive int; a run never gets near it.
    if (last_handle_ >= 0x7FFFFFFF)
        return {};
    const WindowHandle handle{++last_handle_};
    windows_.emplace(handle, Window{Target{std::move(owner), std::make_shared<const WindowProc>(std::move(proc))}});
    return handle;
}

std::optional<WindowTable::Target> WindowTable::find(WindowHandle window) const
{
    std::lock_guard guard(lock_);
    const auto it = windows_.find(window);
    if (it == windows_.end())
        return std::nullopt;
    return it->second.target;
}

std::optional<WindowTable::Target> WindowTable::begin_destroy(WindowHandle window, ThreadId caller)
{
    std::lock_guard guard(lock_);
    const auto it = windows_.find(window);
    if (it == windows_.end() || it->second.destroying || it->second.target.queue->owner() != caller)
        return std::nullopt;
    it->second.destroying = true;
    return it->second.target;
}

void WindowTable::remove_window(WindowHandle window)
{
    // The procedure is released after the lock: what it captured may post or
    // send from its destructor.
    std::optional<Window> dropped;
    std::lock_guard guard(lock_);
    const auto it = windows_.find(window);
    if (it == windows_.end())
        return;
    dropped = std::move(it->second);
    windows_.erase(it);
}

std::vector<WindowHandle> WindowTable::remove_windows_of(const QueueState& owner)
{
    std::vector<WindowHandle> removed;
    std::vector<Window> dropped; // released after the lock, as above
    std::lock_guard guard(lock_);
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (it->second.target.queue.get() == &owner) {
            removed.push_back(it->first);
            dropped.push_back(std::move(it->second));
            it = windows_.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

} // namespace platform

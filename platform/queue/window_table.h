#pragma once

#include "platform/queue/messages.h"

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

// The process-wide table of threads with queues and of live windows: the
// stand-in for the operating system's window manager. Thread-safe; the
// lock is held only while the table itself is read or changed, never
// while a window procedure runs.
namespace platform {

class MessageQueue;
class QueueState;

class WindowTable {
public:
    // Lives until the process ends, so threads still running during exit
    // never meet a destroyed table.
    static WindowTable& instance();

    struct Target {
        std::shared_ptr<QueueState> queue;
        std::shared_ptr<const WindowProc> proc;
    };

    // False when the thread already has a queue.
    bool add_thread(std::shared_ptr<QueueState> state, MessageQueue* queue);
    void remove_thread(const QueueState& state);
    MessageQueue* queue_of(ThreadId thread) const;
    std::shared_ptr<QueueState> state_of(ThreadId thread) const;

    WindowHandle add_window(std::shared_ptr<QueueState> owner, WindowProc proc);
    // A live window, also while it handles its WM_DESTROY.
    std::optional<Target> find(WindowHandle window) const;
    // Marks the window as being destroyed by its owner thread `caller`;
    // nothing when it is not alive, already being destroyed or owned by
    // another thread.
    std::optional<Target> begin_destroy(WindowHandle window, ThreadId caller);
    void remove_window(WindowHandle window);
    // Removes, without telling them, every window owned by `owner`.
    std::vector<WindowHandle> remove_windows_of(const QueueState& owner);

private:
    WindowTable() = default;

    struct Window {
        Target target;
        bool destroying = false;
    };
    struct Thread {
        std::shared_ptr<QueueState> state;
        MessageQueue* queue = nullptr;
    };

    mutable std::mutex lock_;
    std::uint32_t last_handle_ = 0x10000;
    std::unordered_map<WindowHandle, Window> windows_;
    std::unordered_map<ThreadId, Thread> threads_;
};

} // namespace platform

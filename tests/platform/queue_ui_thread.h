#pragma once

#include "platform/queue/message_queue.h"
#include "platform/queue/window_registry.h"

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace queuetest {

// A thread with its own message queue, standing for a UI thread: runs
// `setup` on it (which registers its windows), then its loop until a quit
// request. The constructor returns once `setup` has run.
class UiThread {
public:
    explicit UiThread(std::function<void(platform::MessageQueue&)> setup,
                      std::shared_ptr<platform::Clock> clock = nullptr)
    {
        std::promise<platform::ThreadId> ready;
        auto started = ready.get_future();
        finished_ = exit_code_.get_future();
        thread_ = std::thread([this, setup = std::move(setup), clock = std::move(clock), &ready]() mutable {
            platform::MessageQueue queue(std::move(clock));
            if (setup)
                setup(queue);
            ready.set_value(queue.thread_id());
            exit_code_.set_value(queue.run());
        });
        id_ = started.get();
    }
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;
    ~UiThread()
    {
        if (thread_.joinable()) {
            platform::post_thread_message(id_, platform::WM_QUIT, 0, 0);
            thread_.join();
        }
    }

    platform::ThreadId id() const { return id_; }

    // Waits for the loop to end (after a quit request) and returns its code.
    int join()
    {
        thread_.join();
        return finished_.get();
    }

private:
    std::thread thread_;
    platform::ThreadId id_ = 0;
    std::promise<int> exit_code_;
    std::future<int> finished_;
};

// What a test window received, on which thread. Thread-safe.
struct Received {
    platform::Message message;
    platform::ThreadId thread = 0;
};

class MessageLog {
public:
    void add(platform::WindowHandle window, platform::MessageId message, platform::WParam wparam,
             platform::LParam lparam)
    {
        std::lock_guard guard(lock_);
        entries_.push_back({{window, message, wparam, lparam}, platform::current_thread_id()});
    }
    std::vector<Received> entries() const
    {
        std::lock_guard guard(lock_);
        return entries_;
    }
    std::vector<platform::MessageId> ids() const
    {
        std::lock_guard guard(lock_);
        std::vector<platform::MessageId> ids;
        for (const auto& e : entries_)
            ids.push_back(e.message.message);
        return ids;
    }

private:
    mutable std::mutex lock_;
    std::vector<Received> entries_;
};

// A window procedure that records everything and answers `result`.
inline platform::WindowProc recording_proc(MessageLog& log, platform::LResult result = 0)
{
    return [&log, result](platform::WindowHandle w, platform::MessageId m, platform::WParam wp, platform::LParam lp) {
        log.add(w, m, wp, lp);
        return result;
    };
}

} // namespace queuetest

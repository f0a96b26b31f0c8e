#pragma once

#include "platform/queue/messages.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace jobtest {

// One WM_DOWNLOAD_NOTIFY as the window saw it. Text codes carry a copy of
// their text; the others their lParam.
struct Notification {
    platform::WParam code = 0;
    platform::LParam value = 0;
    std::wstring text;
    friend bool operator==(const Notification&, const Notification&) = default;
};

// A notify window on a UI thread of its own that records every
// WM_DOWNLOAD_NOTIFY in order. It can hold the worker inside one sent code
// until the test releases it.
class NotifyRecorder {
public:
    NotifyRecorder();
    ~NotifyRecorder();
    NotifyRecorder(const NotifyRecorder&) = delete;
    NotifyRecorder& operator=(const NotifyRecorder&) = delete;

    platform::WindowHandle window() const { return window_; }

    // Waits until `count` jobs have ended (NOTIFY_DONE or NOTIFY_FAILED seen)
    // and every message posted before that was handled too.
    bool wait_for_jobs(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // From now on the window blocks inside the next sent `code` until
    // release() is called; wait_until_held() waits for that moment.
    void hold_at(platform::WParam code);
    bool wait_until_held(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void release();

    std::vector<Notification> notifications();

private:
    platform::LResult on_message(platform::WindowHandle window, platform::MessageId message, platform::WParam wparam,
                                 platform::LParam lparam);
    size_t ended_jobs_locked() const;
    void flush_posted();

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Notification> seen_;
    std::optional<platform::WParam> hold_code_;
    bool held_ = false;
    size_t flushes_ = 0;
    platform::WindowHandle window_;
    platform::ThreadId thread_id_ = 0;
    std::thread ui_;
};

} // namespace jobtest

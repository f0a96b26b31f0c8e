/*
 * Runs a window and its message queue on a separate thread and stores the download notifications
 * it receives. The handler and the test thread share their state under lock_, and changed_ wakes
 * whoever waits for a change in it. A test waits for job ends, after which a posted flush message
 * shows that the queue has been worked off.
 */
#include "notify_recorder.h"

#include "download/download_notify.h"
#include "platform/queue/message_queue.h"
#include "platform/queue/window_registry.h"

#include <future>

namespace jobtest {
namespace {

constexpr platform::MessageId kFlush = platform::WM_USER + 77;

bool carries_text(platform::WParam code)
{
    return code == NOTIFY_FILE_BEGIN || code == NOTIFY_STATUS || code == NOTIFY_FAILED;
}

} // namespace

NotifyRecorder::NotifyRecorder()
{
    // The shared state of a promise outlives whichever side ends first.
    std::promise<void> started;
    std::future<void> ready = started.get_future();
    // The queue and window are created on the thread that runs the loop. The constructor waits for
    // `started`, so window_ and thread_id_ are set before another thread can read them.
    ui_ = std::thread([this, &started] {
        platform::MessageQueue queue;
        window_ = platform::register_window(
            [this](platform::WindowHandle w, platform::MessageId m, platform::WParam wp, platform::LParam lp) {
                return on_message(w, m, wp, lp);
            });
        thread_id_ = queue.thread_id();
        started.set_value();
        queue.run();
        platform::destroy_window(window_);
    });
    ready.wait();
}

NotifyRecorder::~NotifyRecorder()
{
    // A handler still blocked in a hold would never return to the loop to see WM_QUIT, and join()
    // would hang.
    release();
    platform::post_thread_message(thread_id_, platform::WM_QUIT, 0, 0);
    ui_.join();
}

platform::LResult NotifyRecorder::on_message(platform::WindowHandle, platform::MessageId message,
                                             platform::WParam wparam, platform::LParam lparam)
{
    if (message == kFlush) {
        std::lock_guard guard(lock_);
        ++flushes_;
        changed_.notify_all();
        return 0;
    }
    if (message != WM_DOWNLOAD_NOTIFY)
        return 0;
    std::unique_lock guard(lock_);
    Notification n{wparam, lparam, {}};
    if (carries_text(wparam) && lparam) {
        n.text = reinterpret_cast<const wchar_t*>(lparam);
        // The address is dropped so that comparing two notifications depends on the text alone.
        n.value = 0;
    }
    seen_.push_back(n);
    // The notification is already in seen_, so a test can inspect it during the hold. Clearing
    // hold_code_ makes the hold work once, and the wait gives up lock_ so that release() can take
    // it.
    if (hold_code_ == wparam) {
        hold_code_.reset();
        held_ = true;
        changed_.notify_all();
        changed_.wait(guard, [this] { return !held_; });
    }
    changed_.notify_all();
    return 1;
}

// The caller must hold lock_. Counts from construction on, so a second job is awaited with a count
// of 2, not 1.
size_t NotifyRecorder::ended_jobs_locked() const
{
    size_t ended = 0;
    for (const auto& n : seen_)
        ended += (n.code == NOTIFY_DONE || n.code == NOTIFY_FAILED) ? 1 : 0;
    return ended;
}

bool NotifyRecorder::wait_for_jobs(size_t count, std::chrono::milliseconds timeout)
{
    {
        std::unique_lock guard(lock_);
        if (!changed_.wait_for(guard, timeout, [&] { return ended_jobs_locked() >= count; }))
            return false;
    }
    // A channel request is posted before the failure text is sent, and the
    // sent text overtakes it: let the window handle what is queued first.
    flush_posted();
    return true;
}

void NotifyRecorder::flush_posted()
{
    size_t target;
    {
        std::lock_guard guard(lock_);
        // Read before posting: with flushes_ at 3 the target is 4, and a flush handled before the
        // wait begins still satisfies it.
        target = flushes_ + 1;
    }
    platform::post_message(window_, kFlush, 0, 0);
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, std::chrono::seconds(30), [&] { return flushes_ >= target; });
}

void NotifyRecorder::hold_at(platform::WParam code)
{
    std::lock_guard guard(lock_);
    hold_code_ = code;
}

bool NotifyRecorder::wait_until_held(std::chrono::milliseconds timeout)
{
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [this] { return held_; });
}

void NotifyRecorder::release()
{
    {
        std::lock_guard guard(lock_);
        held_ = false;
        // Also cancels a hold whose code has not arrived yet.
        hold_code_.reset();
    }
    changed_.notify_all();
}

std::vector<Notification> NotifyRecorder::notifications()
{
    std::lock_guard guard(lock_);
    return seen_;
}

} // namespace jobtest

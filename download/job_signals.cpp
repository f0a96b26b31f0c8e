#include "download/job_signals.h"

void JobSignals::signal_start()
{
    {
        std::lock_guard guard(lock_);
        start_ = true;
    }
    changed_.notify_one();
}

void JobSignals::signal_stop()
{
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    changed_.notify_one();
}

JobSignals::Signal JobSignals::wait()
{
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return start_ || stop_; });
    if (start_) {
        start_ = false;
        return Signal::Start;
    }
    stop_ = false;
    return Signal::Stop;
}

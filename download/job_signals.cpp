#include "download/job_signals.h"

#include <utility>

void JobSignals::offer_proxy(const ProxyInfo& proxy)
{
    std::lock_guard guard(lock_);
    offered_proxy_ = proxy;
}

void JobSignals::signal_start()
{
    {
        std::lock_guard guard(lock_);
        start_ = true;
        if (waker_)
            waker_();
    }
    changed_.notify_one();
}

void JobSignals::signal_stop()
{
    {
        std::lock_guard guard(lock_);
        stop_ = true;
        if (waker_)
            waker_();
    }
    changed_.notify_one();
}

std::optional<ProxyInfo> JobSignals::take_start_if(const std::function<bool(const ProxyInfo&)>& usable)
{
    std::lock_guard guard(lock_);
    if (!start_ || !offered_proxy_ || !usable(*offered_proxy_))
        return std::nullopt;
    start_ = false;
    return std::exchange(offered_proxy_, std::nullopt);
}

void JobSignals::set_waker(std::function<void()> waker)
{
    std::lock_guard guard(lock_);
    waker_ = std::move(waker);
}

JobSignals::Taken JobSignals::wait()
{
    std::unique_lock guard(lock_);
    // The predicate sees a signal set before the wait began and sends spurious wakeups back to
    // waiting.
    changed_.wait(guard, [this] { return start_ || stop_; });
    if (start_) {
        start_ = false;
        return {Signal::Start, std::exchange(offered_proxy_, std::nullopt)};
    }
    stop_ = false;
    return {Signal::Stop, std::nullopt};
}

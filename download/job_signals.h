#pragma once

#include "util/proxy_info.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

// The download worker's two auto-reset events, start and stop, waited on
// together, and the proxy that the next start hands over. Each event
// remembers at most one signal; when both are signalled the start wins, so
// a pending job runs before the worker ends. Any thread may signal or offer
// a proxy; one thread waits. The proxy crosses threads only here, under the
// lock, so the worker's job never shares its record with the window.
// A running job may take a start that hands it a proxy it can use at once
// (a channel's endpoint), and be woken by every signal while it waits on
// its transfers.
class JobSignals {
public:
    enum class Signal { Start, Stop };

    struct Taken {
        Signal signal;
        std::optional<ProxyInfo> proxy;  // offered since the last start was taken
    };

    // Keeps `proxy` for the next start; a later offer replaces it.
    void offer_proxy(const ProxyInfo& proxy);
    void signal_start();
    void signal_stop();

    // Blocks until a signal is pending and consumes it. A start takes the
    // offered proxy with it.
    Taken wait();

    // Consumes a pending start, with its offered proxy, when there is one
    // and `usable` says yes to that proxy; otherwise nothing changes.
    std::optional<ProxyInfo> take_start_if(const std::function<bool(const ProxyInfo&)>& usable);

    // Called (on the signalling thread, under the lock) after every signal
    // until cleared with an empty function. For the worker, while a job
    // waits on something other than wait().
    void set_waker(std::function<void()> waker);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool start_ = false;
    bool stop_ = false;
    std::optional<ProxyInfo> offered_proxy_;
    std::function<void()> waker_;
};

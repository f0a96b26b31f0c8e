#pragma once

#include <condition_variable>
#include <mutex>

// The download worker's two auto-reset events, start and stop, waited on
// together. Each remembers at most one signal; when both are signalled the
// start wins, so a pending job runs before the worker ends. Any thread may
// signal; one thread waits.
class JobSignals {
public:
    enum class Signal { Start, Stop };

    void signal_start();
    void signal_stop();

    // Blocks until a signal is pending, consumes it and returns it.
    Signal wait();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool start_ = false;
    bool stop_ = false;
};

#pragma once

#include "platform/unique_fd.h"

// An eventfd that wakes a thread sleeping in poll(). Any thread may signal
// it; the owner drains it before looking for work, so a signal that comes
// between the look and the sleep is never lost.
namespace platform {

class WakeEvent {
public:
    WakeEvent();

    // False when the kernel gave no eventfd; the queue cannot sleep then.
    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }

    void signal();
    void drain();

private:
    UniqueFd fd_;
};

} // namespace platform

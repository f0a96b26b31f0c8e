#pragma once

#include "platform/queue/message_queue.h"
#include "platform/unique_fd.h"

#include <atomic>

// Turns SIGTERM, SIGINT and SIGHUP into a close request (WM_CLOSE with
// wParam 1, as the close button sends) to the window, so that a terminal's
// Ctrl-C or a service manager ends the tool through its normal shutdown,
// and the close guard still protects a running download.
//
// Construct it on the main thread before any other thread exists: the
// signals are blocked for the whole process and read from a signalfd that
// the thread's queue watches. Restores the signal mask when it goes.
class CloseOnSignal {
public:
    explicit CloseOnSignal(platform::MessageQueue& queue);
    ~CloseOnSignal();
    CloseOnSignal(const CloseOnSignal&) = delete;
    CloseOnSignal& operator=(const CloseOnSignal&) = delete;

    // The window that gets the close request; none until set.
    void set_window(platform::WindowHandle window) { window_ = window; }

private:
    void on_ready();

    platform::UniqueFd signals_;
    platform::FdWatch watch_;
    platform::WindowHandle window_;
    bool restore_mask_ = false;
};

/*
 * Blocks the three signals, opens a non-blocking signalfd for them and has the queue watch it, so
 * each signal record read becomes one posted close message.
 */
#include "app/close_on_signal.h"

#include "platform/queue/window_registry.h"

#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t close_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

CloseOnSignal::CloseOnSignal(platform::MessageQueue& queue)
{
    const sigset_t set = close_signals();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    restore_mask_ = true;
    signals_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals_)
        return;
    watch_ = queue.watch_fd(signals_.get(), POLLIN, [this](short) { on_ready(); });
}

CloseOnSignal::~CloseOnSignal()
{
    // The watch ends before its descriptor closes, so the queue is not left watching a closed one.
    watch_.reset();
    signals_.reset();
    if (restore_mask_) {
        const sigset_t set = close_signals();
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

void CloseOnSignal::on_ready()
{
    signalfd_siginfo info;
    // The read that finds nothing left fails and ends the loop; records read while no window is
    // set are dropped.
    while (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (window_)
            platform::post_message(window_, platform::WM_CLOSE, 1, 0);
    }
}

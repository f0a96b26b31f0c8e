/*
 * Keeps an epoll set and hands each ready descriptor's events to its Watcher. The watcher's
 * pointer travels in the kernel's event data and comes back from the wait, so no table from
 * descriptor to watcher is kept here. The pointer is borrowed: a watcher has to stay alive while
 * its descriptor is registered.
 */
#include "relays/core/event_loop.h"

#include <sys/epoll.h>

#include <cerrno>
#include <cstring>

namespace relays {

std::optional<EventLoop> EventLoop::create(std::string& error)
{
    platform::UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll) {
        error = std::string("epoll_create1: ") + std::strerror(errno);
        return std::nullopt;
    }
    return EventLoop(std::move(epoll));
}

bool EventLoop::add(int fd, uint32_t events, Watcher* watcher)
{
    epoll_event event{};
    event.events = events;
    event.data.ptr = watcher;
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

bool EventLoop::modify(int fd, uint32_t events, Watcher* watcher)
{
    epoll_event event{};
    event.events = events;
    event.data.ptr = watcher;
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event) == 0;
}

void EventLoop::remove(int fd)
{
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

bool EventLoop::dispatch(int timeout_ms, std::string& error)
{
    // One call reports at most 256 descriptors; others that are ready wait for the next call.
    constexpr int kBatch = 256;
    epoll_event events[kBatch];
    int count = ::epoll_wait(epoll_.get(), events, kBatch, timeout_ms);
    if (count < 0) {
        // A signal that cuts the wait short counts as a wait without events.
        if (errno == EINTR)
            return true;
        error = std::string("epoll_wait: ") + std::strerror(errno);
        return false;
    }
    for (int i = 0; i < count; ++i)
        static_cast<Watcher*>(events[i].data.ptr)->on_events(events[i].events);
    return true;
}

} // namespace relays

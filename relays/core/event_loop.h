#pragma once

#include "platform/unique_fd.h"

#include <cstdint>
#include <optional>
#include <string>

namespace relays {

// Something that waits for events on one descriptor.
class Watcher {
public:
    virtual void on_events(uint32_t events) = 0;

protected:
    ~Watcher() = default;
};

// A level-triggered epoll set that calls each descriptor's Watcher.
// Single-threaded.
class EventLoop {
public:
    static std::optional<EventLoop> create(std::string& error);

    // False when the kernel refuses the registration (errno kept).
    bool add(int fd, uint32_t events, Watcher* watcher);
    bool modify(int fd, uint32_t events, Watcher* watcher);
    void remove(int fd);

    // Waits up to `timeout_ms` (-1: no limit) and calls the watchers of the
    // descriptors that became ready. False when epoll itself fails.
    bool dispatch(int timeout_ms, std::string& error);

    // The epoll descriptor: readable while a watched descriptor is ready,
    // for a loop that polls this one among others.
    int descriptor() const { return epoll_.get(); }

private:
    explicit EventLoop(platform::UniqueFd epoll) : epoll_(std::move(epoll)) {}
    platform::UniqueFd epoll_;
};

} // namespace relays

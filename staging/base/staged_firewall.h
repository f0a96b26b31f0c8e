#pragma once

#include "platform/unique_fd.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Two ways a network treats connections, staged on loopback for the tests.
namespace testsupport {

// A firewall that drops what it blocks: a listener on `address`:`port`
// whose accept queue is full (one connection of its own waits in it, never
// accepted), so the kernel drops every further SYN. A client sees no
// answer at all until its own connect time-out. Closed with the object.
class DroppingListener {
public:
    // Nothing, with `error` set, when the address and port cannot be taken.
    static std::optional<DroppingListener> start(const std::string& address, uint16_t port, std::string& error);

private:
    DroppingListener() = default;
    platform::UniqueFd listener_;
    platform::UniqueFd filler_;
};

// A route that takes long to come up: each connection to `address`:`port`
// is accepted at once but joined to `target_port` on 127.0.0.1 only after
// `delay`; from then on bytes flow both ways unchanged. One thread per
// connection; the destructor ends them all, their connections closed.
class DelayedForwarder {
public:
    static std::unique_ptr<DelayedForwarder> start(const std::string& address, uint16_t port, uint16_t target_port,
                                                   std::chrono::milliseconds delay, std::string& error);
    ~DelayedForwarder();
    DelayedForwarder(const DelayedForwarder&) = delete;
    DelayedForwarder& operator=(const DelayedForwarder&) = delete;

private:
    DelayedForwarder(uint16_t target_port, std::chrono::milliseconds delay);
    void accept_loop();
    void forward(platform::UniqueFd client);
    // Sleeps until `until` or the stop; false on the stop.
    bool wait_until(std::chrono::steady_clock::time_point until);

    uint16_t target_port_;
    std::chrono::milliseconds delay_;
    platform::UniqueFd listener_;
    platform::UniqueFd stop_read_;
    platform::UniqueFd stop_write_;
    std::mutex lock_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::vector<std::thread> connections_;  // guarded by lock_
    std::thread acceptor_;
};

} // namespace testsupport

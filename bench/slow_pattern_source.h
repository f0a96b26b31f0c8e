#pragma once

#include "pattern_block.h"
#include "platform/unique_fd.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace relaybench {

// A TCP source on 127.0.0.1 that sends every client `chunk` bytes of the
// test pattern once per `interval` (the clients spread evenly over it),
// from one epoll thread, until it goes away. It never blocks on a client:
// what a full socket does not take waits for the next turn.
class SlowPatternSource {
public:
    static std::unique_ptr<SlowPatternSource> start(size_t chunk, std::chrono::milliseconds interval,
                                                    std::string& error);
    ~SlowPatternSource();

    uint16_t port() const { return port_; }
    size_t clients() const { return clients_.load(); }
    // Turns on which a client's socket took less than a chunk.
    size_t short_sends() const { return short_sends_.load(); }
    // Clients lost to a send error (closed by the other side).
    size_t failed_clients() const { return failed_clients_.load(); }

private:
    struct Client {
        platform::UniqueFd fd;
        uint64_t offset = 0;
        size_t owed = 0;  // bytes of past turns not yet taken
    };

    SlowPatternSource(platform::UniqueFd listener, platform::UniqueFd epoll, platform::UniqueFd stop, uint16_t port,
                      size_t chunk, std::chrono::milliseconds interval);
    void run();
    void accept_clients();
    void send_turn(Client& client);

    platform::UniqueFd listener_;
    platform::UniqueFd epoll_;
    platform::UniqueFd stop_;  // an eventfd; readable once the source stops
    uint16_t port_;
    size_t chunk_;
    std::chrono::milliseconds interval_;
    PatternBlock pattern_;
    std::vector<Client> clients_list_;
    std::atomic<size_t> clients_{0};
    std::atomic<size_t> short_sends_{0};
    std::atomic<size_t> failed_clients_{0};
    std::thread thread_;
};

} // namespace relaybench

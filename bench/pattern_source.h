#pragma once

#include "pattern_block.h"
#include "platform/unique_fd.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace relaybench {

// A TCP source on 127.0.0.1 that sends the test pattern as fast as it can:
// a client asks for a number of bytes (8 bytes, big-endian) and gets
// exactly that many, then the end of the stream. One thread per client.
class PatternSource {
public:
    static std::unique_ptr<PatternSource> start(std::string& error);

    // Stops taking clients and waits for the senders (a stalled client
    // holds one up for the send time-out at most).
    ~PatternSource();

    uint16_t port() const { return port_; }

private:
    PatternSource(platform::UniqueFd listener, platform::UniqueFd stop, uint16_t port);

    void accept_clients();
    void serve(platform::UniqueFd client) const;

    platform::UniqueFd listener_;
    platform::UniqueFd stop_;  // an eventfd; readable once the source stops
    uint16_t port_;
    PatternBlock pattern_;
    std::mutex senders_lock_;
    std::vector<std::thread> senders_;
    std::thread acceptor_;
};

// A listening TCP socket on 127.0.0.1 and a free port, or an invalid one
// with `error` set.
platform::UniqueFd listen_on_loopback(int flags, uint16_t& port, std::string& error);

} // namespace relaybench

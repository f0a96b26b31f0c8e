#pragma once

#include "platform/unique_fd.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A TCP forwarder of the test's own on 127.0.0.1 that hands each
// connection on to 127.0.0.1:`target_port` and keeps every byte it carries,
// each direction apart: what a relay program puts on the wire.
namespace relaytest {

class RecordingRelay {
public:
    struct Recording {
        std::string from_client;
        std::string from_server;
    };

    // Listening on an ephemeral port of 127.0.0.1; nothing when it cannot.
    static std::unique_ptr<RecordingRelay> start(uint16_t target_port);

    // Ends every connection and waits for the threads that carried them.
    ~RecordingRelay();
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;

    uint16_t port() const { return port_; }

    // What passed so far, a recording per connection in the order they came.
    std::vector<Recording> recordings() const;

private:
    RecordingRelay(platform::UniqueFd listener, uint16_t port, uint16_t target_port);
    void accept_connections();
    // Copies `from` to `to` until `from` ends, recording each byte.
    void carry(int from, int to, size_t connection, bool from_client);

    platform::UniqueFd listener_;
    const uint16_t port_;
    const uint16_t target_port_;
    mutable std::mutex mutex_;
    std::vector<Recording> recordings_;
    std::vector<platform::UniqueFd> sockets_;
    std::vector<std::thread> carriers_;
    std::thread acceptor_;
};

} // namespace relaytest

#pragma once

#include "platform/stream_address.h"

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace relays {

using SocketAddress = platform::StreamAddress;

struct Resolution {
    uint64_t ticket = 0;
    std::vector<SocketAddress> addresses;  // empty: the name did not resolve
    std::string error;                     // why, when empty
};

// Looks names up on worker threads so the event loop never blocks. Results
// are collected on the loop's thread once event_fd() becomes readable.
// Destroying the resolver never waits for a lookup in progress: its worker
// finishes on its own and its result is dropped.
class NameResolver {
public:
    NameResolver();
    ~NameResolver();
    NameResolver(const NameResolver&) = delete;
    NameResolver& operator=(const NameResolver&) = delete;

    // -1 when the resolver could not be set up.
    int event_fd() const;

    // Queues a lookup of `host` (AF_INET, AF_INET6 or AF_UNSPEC `family`).
    void resolve(uint64_t ticket, const std::string& host, uint16_t port, int family);

    // The lookups finished since the last call.
    std::vector<Resolution> take_results();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// The addresses of a numeric host, looked up without any name service;
// empty when `host` is not an address literal.
std::vector<SocketAddress> numeric_addresses(const std::string& host, uint16_t port, int family);

// The addresses `host` resolves to now, blocking the caller (not for an
// event loop's thread); empty with `error` when it does not resolve.
std::vector<SocketAddress> resolve_blocking(const std::string& host, uint16_t port, int family, std::string& error);

} // namespace relays

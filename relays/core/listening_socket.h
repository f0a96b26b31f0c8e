#pragma once

#include "platform/unique_fd.h"

#include <cstdint>
#include <optional>
#include <string>

namespace relays {

struct ListeningSocket {
    platform::UniqueFd fd;
    uint16_t port = 0;  // the one bound (the kernel's pick for port 0)
};

// A non-blocking TCP socket listening on `address` (an IPv4 or IPv6
// literal) and `port` (0: any free one). `share_port`: SO_REUSEPORT, so
// other sockets of the same user may listen on the same port and the
// kernel spreads new clients over them. Empty with `error` set.
std::optional<ListeningSocket> listen_on(const std::string& address, uint16_t port, bool share_port,
                                         std::string& error);

} // namespace relays

#pragma once

#include <chrono>
#include <cstdint>

namespace testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago (for peers that must
// be told their port on the command line), from below the range the kernel
// gives outgoing connections their source ports from, and handed to no
// other test process while this one lives.
uint16_t free_tcp_port();

// Waits until something accepts TCP connections on 127.0.0.1:`port`.
bool wait_for_tcp_port(uint16_t port, std::chrono::milliseconds timeout);

} // namespace testsupport

#pragma once

#include "relays/core/socks5_server_handshake.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Socket helpers and limits shared by the parts of a relay connection.
namespace relays {

constexpr size_t kReadChunk = 4096;
constexpr uint32_t kIn = EPOLLIN;
constexpr uint32_t kOut = EPOLLOUT;
// Handshake bytes kept from a client: more than its longest message, so a
// whole message always fits.
constexpr size_t kMostClientBytes = 2 * Socks5ServerHandshake::kLongestMessage;
// Handshake bytes kept from a proxy: its longest answer (an HTTP response
// head) and one more read.
constexpr size_t kMostProxyBytes = 16 * 1024 + kReadChunk;

// Appends what `fd` has (at most `limit` bytes kept). 0 at end of stream,
// -1 on error, 1 otherwise (also when nothing was there yet).
int read_into(int fd, std::string& buffer, size_t limit);

// The address of `address` in text form (no port).
std::string address_text(const sockaddr_storage& address);

// Small handshake messages go out at once.
void set_no_delay(int fd);

} // namespace relays

/*
 * Small wrappers over socket calls: one bounded read per call into a growing buffer, addresses as
 * text, and TCP_NODELAY.
 */
#include "relays/core/connection_io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>

namespace relays {

int read_into(int fd, std::string& buffer, size_t limit)
{
    // A full buffer is not an error: nothing is read and the bytes stay in the socket.
    if (buffer.size() >= limit)
        return 1;
    char chunk[kReadChunk];
    // With a limit of 5000 and 4900 bytes held, at most 100 are read.
    size_t room = limit - buffer.size() < sizeof chunk ? limit - buffer.size() : sizeof chunk;
    ssize_t got = ::recv(fd, chunk, room, 0);
    if (got > 0) {
        buffer.append(chunk, static_cast<size_t>(got));
        return 1;
    }
    if (got == 0)
        return 0;
    return errno == EAGAIN || errno == EINTR ? 1 : -1;
}

std::string address_text(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    // Any other family gives an empty string.
    return text;
}

void set_no_delay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

} // namespace relays

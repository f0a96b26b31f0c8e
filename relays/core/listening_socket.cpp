/*
 * Turns an address literal and a port into a listening TCP socket and reports the port it got. The
 * text is tried as IPv4 first, then as IPv6, and no name is ever looked up; the form that parses
 * decides the socket's family. Options are set before the bind, and the port is read back after
 * it.
 */
#include "relays/core/listening_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace relays {

std::optional<ListeningSocket> listen_on(const std::string& address_text, uint16_t port, bool share_port,
                                         std::string& error)
{
    // Large enough for either family; both pointers view the same bytes. Zeroing leaves the IPv6
    // flow and scope fields, which are not set below, at 0.
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, address_text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address_text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        error = "listen address is not an IPv4 or IPv6 address: " + address_text;
        return std::nullopt;
    }
    ListeningSocket listening;
    listening.fd.reset(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listening.fd) {
        error = std::string("socket: ") + std::strerror(errno);
        return std::nullopt;
    }
    // Lets a restarted server bind its port while old connections still linger in TIME_WAIT. The
    // result is not checked: without the option the bind may still succeed, and if not, it reports
    // the error.
    int one = 1;
    ::setsockopt(listening.fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // This has to come before the bind to count for it. A refusal ends the call, because the
    // caller asked for a shared port.
    if (share_port && ::setsockopt(listening.fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
        error = std::string("SO_REUSEPORT: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (::bind(listening.fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listening.fd.get(), SOMAXCONN) != 0) {
        error = "cannot listen on " + address_text + ":" + std::to_string(port) + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // For port 0 the kernel chooses during the bind, so the real number is known only by asking
    // the socket.
    sockaddr_storage bound{};
    socklen_t bound_length = sizeof bound;
    ::getsockname(listening.fd.get(), reinterpret_cast<sockaddr*>(&bound), &bound_length);
    listening.port = bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port)
                                                : ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
    return listening;
}

} // namespace relays

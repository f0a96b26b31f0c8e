#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// One address a stream socket can connect to (IPv4 or IPv6, with its port).
struct StreamAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int family() const { return storage.ss_family; }
    // "127.0.0.1:1080", "[::1]:1080".
    std::string text() const;
    // The address alone, as libcurl takes a host: "127.0.0.1", "[::1]".
    std::string host_text() const;
};

// `addresses` with the families taking turns, starting with the first
// address's; each family keeps its order (the order Happy Eyeballs tries
// them in, RFC 8305).
std::vector<StreamAddress> interleave_families(const std::vector<StreamAddress>& addresses);

// The same family, address and port.
bool same_address(const StreamAddress& one, const StreamAddress& other);

// `preferred` first when it is among `addresses` (one that worked before),
// then the others with the families taking turns, starting with the first
// one's family.
std::vector<StreamAddress> preferred_then_interleaved(const std::vector<StreamAddress>& addresses,
                                                      const std::optional<StreamAddress>& preferred);

// Every address of `host` for `port`, IPv6 and IPv4, in the system
// resolver's order, duplicates dropped (a dotted or bracket-less IPv6
// address answers itself); none when the name does not resolve. Blocks the
// caller for the lookup. Reentrant.
std::vector<StreamAddress> lookup_stream_addresses(const std::string& host, unsigned short port);

} // namespace platform

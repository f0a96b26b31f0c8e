#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <optional>
#include <string_view>

// The PROXY protocol header a load balancer sends in front of a client's own
// bytes (HAProxy's send-proxy, send-proxy-v2): the human-readable version 1
// line and the binary version 2 block. Pure: no I/O; safe to feed any bytes.
namespace relays {

// The most bytes a header may take: a version 1 line is at most 107; a
// version 2 block is its 16 bytes and the addresses (216 at most) and TLVs
// it announces, bounded here well above what a balancer sends.
constexpr size_t kMostProxyHeaderBytes = 1024;
constexpr size_t kMostProxyV1Bytes = 107;

struct ProxyHeader {
    int version = 0;  // 1 or 2
    // Set when the header names the client of a TCP connection over IPv4
    // or IPv6 (its address and port). None for a version 2 LOCAL command
    // (the balancer's own connection, a health check), a version 1
    // UNKNOWN line, and a version 2 block of an unspecified or unsupported
    // family or transport (UNSPEC, UNIX, UDP): the connection's own
    // addresses then stand, as the protocol asks.
    std::optional<sockaddr_storage> source;
    bool local = false;  // version 2 LOCAL
};

struct ProxyHeaderParse {
    enum class Status {
        incomplete,  // every byte so far belongs to a header still to come
        invalid,     // not a header, or a malformed or oversized one
        complete,
    };
    Status status = Status::incomplete;
    size_t length = 0;  // complete: the bytes the header takes
    ProxyHeader header;
    const char* reason = "";  // invalid: why, a few words for the log
};

// Reads the header at the start of `bytes`. Never reads past its end: the
// bytes after `length` are the client's. Incomplete only while no more than
// the bytes given are known to be header, so a caller that consumes them
// all never takes a byte of the client's.
ProxyHeaderParse parse_proxy_header(std::string_view bytes);

} // namespace relays

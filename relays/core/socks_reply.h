#pragma once

#include <cstdint>
#include <string>

namespace relays {

// The reply codes of a SOCKS5 CONNECT (RFC 1928, section 6).
enum class SocksReply : uint8_t {
    succeeded = 0x00,
    general_failure = 0x01,
    not_allowed = 0x02,
    network_unreachable = 0x03,
    host_unreachable = 0x04,
    connection_refused = 0x05,
    ttl_expired = 0x06,
    command_not_supported = 0x07,
    address_type_not_supported = 0x08,
};

// The reply that tells a client why its connection failed, from the errno
// of a failed connect().
SocksReply reply_for_errno(int error);

// Short text of a reply code for the log.
const char* reply_text(SocksReply reply);

// Where a CONNECT goes: an IPv4 or IPv6 address in text form, or a name.
struct Target {
    enum class Kind { ipv4, domain, ipv6 } kind = Kind::domain;
    std::string host;
    uint16_t port = 0;
};

// "host:port", with brackets around an IPv6 address.
std::string target_text(const Target& target);

// target_text() fit for a log line: every byte outside printable ASCII
// becomes '?', so a client's name cannot break or forge lines.
std::string loggable_target(const Target& target);

// The kind of `host`: ipv4 or ipv6 when it is such an address literal,
// domain otherwise.
Target::Kind host_kind(const std::string& host);

} // namespace relays

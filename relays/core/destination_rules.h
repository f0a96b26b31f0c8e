#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where the relay server may relay a CONNECT: the rules of its settings
// (allowed_destinations, allowed_networks) and the checks made against them.
// Pure: no I/O, no name service, no clock; safe to feed arbitrary bytes.
//
// The policy, in full:
//  - A name rule ("downloads.vendor.example:443", "*.cdn.vendor.example:443",
//    "mirror.example:8000-8080") allows names only: the name itself, or for
//    "*.suffix" every name below the suffix (not the suffix itself), on the
//    rule's ports. Names are compared in lower case without a trailing dot.
//  - A network rule ("203.0.113.0/24", "10.1.2.3:443", "[2001:db8::1]:443",
//    "2001:db8::/32:8000-8080") allows the addresses in its range on its
//    ports (every port when it names none), whatever led there: a name or
//    an IP literal. It is the only way an IP literal is allowed (a name
//    rule allows names only, so a client cannot get past the name rules by
//    asking for the address a name has), and the only way a special-purpose
//    address (below) is reached. Network rules only add: they never take
//    away what a name rule allows.
//  - A name is checked before it is resolved; a name no name rule allows is
//    never looked up. Every address it resolves to is then checked: one a
//    network rule allows (address and port) is kept; a special-purpose one
//    is dropped; any other (a public address) is kept, since the name was
//    allowed. The caller connects only to the addresses kept, from that one
//    lookup (no second lookup that could answer differently).
//  - Anything the resolver would take for an address ("127.1",
//    "0x7f000001", "[::1]") is an IP literal, never a name.
//  - Special-purpose addresses (refused unless a network rule names them):
//    IPv4 0/8 "this network", 10/8, 172.16/12 and 192.168/16 private,
//    100.64/10 shared (RFC 6598), 127/8 loopback, 169.254/16 link-local,
//    192.0.0/24 IETF protocol assignments, 192.0.2/24, 198.51.100/24 and
//    203.0.113/24 documentation, 192.88.99/24 6to4 relay anycast,
//    198.18/15 benchmarking, 224/4 multicast, 240/4 reserved and
//    255.255.255.255 broadcast. IPv6: everything outside global unicast
//    2000::/3 (so ::, ::1, the deprecated IPv4-compatible ::/96, discard-only
//    100::/64, local-use NAT64 64:ff9b:1::/48, fc00::/7 unique-local,
//    fe80::/10 link-local, fec0::/10 site-local, ff00::/8 multicast, SRv6
//    5f00::/16...), except 64:ff9b::/96, the well-known NAT64 prefix, which
//    is judged by the IPv4 address it embeds; and inside 2000::/3, 2001::/23
//    IETF protocol assignments (Teredo among them), 2001:db8::/32 and
//    3fff::/20 documentation, 2002::/16 6to4. An IPv4-mapped address
//    (::ffff:a.b.c.d) is its IPv4 address for every check, rules included.
namespace relays {

struct PortRange {
    uint16_t low = 1;
    uint16_t high = 65535;

    bool contains(uint16_t port) const { return port >= low && port <= high; }
};

// An address as it is checked: an IPv4-mapped IPv6 address is its IPv4
// address.
struct IpAddress {
    bool v4 = false;
    std::array<uint8_t, 16> bytes{};  // IPv4: the first four

    bool operator==(const IpAddress&) const = default;
};

struct NameRule {
    std::string name;    // lower case, no trailing dot; of a pattern, its suffix
    bool below = false;  // "*.suffix": the names below `name`, not `name`
    PortRange ports;
};

struct NetworkRule {
    IpAddress network;  // host bits zero
    unsigned prefix = 0;
    PortRange ports;  // every port when the rule names none

    // Whether `address` lies in the rule's range (its ports aside).
    bool contains(const IpAddress& address) const;
};

struct DestinationCheck {
    bool allowed = false;
    // Why not, for the log: printable ASCII, never the client's bytes.
    std::string reason;
    // Of an allowed name: the name to look up (lower case, no trailing dot).
    std::string name;
};

class DestinationRules {
public:
    // No rule: nothing is allowed.
    DestinationRules() = default;
    DestinationRules(std::vector<NameRule> names, std::vector<NetworkRule> networks);

    // A setting's value: entries separated by commas, blanks around them
    // ignored; an empty (or blank) value holds no rule. Nothing, with
    // `error` naming the bad entry and what is wrong with it, when an entry
    // is malformed.
    static std::optional<std::vector<NameRule>> parse_names(std::string_view text, std::string& error);
    static std::optional<std::vector<NetworkRule>> parse_networks(std::string_view text, std::string& error);

    bool empty() const { return names_.empty() && networks_.empty(); }
    const std::vector<NameRule>& names() const { return names_; }
    const std::vector<NetworkRule>& networks() const { return networks_; }

    // A target given as a name (any bytes a client sent), before it is
    // resolved. An IP literal is never allowed here: it is checked with
    // check_address().
    DestinationCheck check_name(std::string_view name, uint16_t port) const;

    // An address to connect to: one the allowed name resolved to
    // (`by_name`), or an IP literal the client gave.
    DestinationCheck check_address(const IpAddress& address, uint16_t port, bool by_name) const;
    // The same for a socket address (its port included); refused when it is
    // neither IPv4 nor IPv6.
    DestinationCheck check_address(const sockaddr_storage& address, bool by_name) const;

private:
    std::vector<NameRule> names_;
    std::vector<NetworkRule> networks_;
};

// `name` in lower case without its trailing dot, or nothing when it is not
// a host name: labels of letters, digits, '-' and '_' of 1 to 63 bytes, 253
// bytes at most, and not something the resolver would take for an IPv4
// address (the last label all digits, "0x7f000001").
std::optional<std::string> normalized_host_name(std::string_view name);

// An IP address written the standard way (inet_pton), mapped form taken
// as IPv4; nothing otherwise.
std::optional<IpAddress> parse_ip(std::string_view text);
// The address of a socket address and its port; nothing when it is
// neither IPv4 nor IPv6.
std::optional<IpAddress> ip_of(const sockaddr_storage& address, uint16_t* port = nullptr);
std::string ip_text(const IpAddress& address);

// What kind of special-purpose address `address` is ("loopback",
// "private", "NAT64 of loopback"...), or empty for a public address.
std::string special_purpose(const IpAddress& address);

} // namespace relays

/*
 * Turns rule text into name and network rules, and checks names and addresses against them.
 * Parsing splits a value at its commas and hands each entry to one parser; a single bad entry
 * rejects the whole value. Checks first bring their input to one form, lower-case names and IPv4
 * for mapped addresses, because the comparisons underneath are exact. check_name() comes before a
 * lookup and check_address() after it, with by_name carrying over that the name was allowed. The
 * rules are not changed by a check.
 */
#include "relays/core/destination_rules.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <initializer_list>

namespace relays {
namespace {

// The first 12 bytes of ::ffff:0:0/96; the IPv4 address fills the last four.
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The entries of a comma-separated value, trimmed; none for a blank value.
std::vector<std::string_view> entries_of(std::string_view text)
{
    // Empty pieces are kept so that the caller can refuse them: "a,,b" gives three entries and
    // "a," gives two, the last one empty.
    std::vector<std::string_view> entries;
    if (trimmed(text).empty())
        return entries;
    for (;;) {
        size_t comma = text.find(',');
        entries.push_back(trimmed(text.substr(0, comma)));
        if (comma == std::string_view::npos)
            return entries;
        text.remove_prefix(comma + 1);
    }
}

char lower(char c)
{
    // Only ASCII letters change, whatever the process locale is.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool all_digits(std::string_view text)
{
    // Empty text counts as no number, which is how "80-" and a bare "/" are refused further up.
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// A decimal number of at most `most` (no sign, no blanks, no leading '+').
std::optional<unsigned> number(std::string_view text, unsigned most)
{
    // Five digits hold the largest limit in use, 65535, and keep the sum below far from overflow.
    // Leading zeros count towards the five: "00080" is 80, "000080" is refused.
    if (!all_digits(text) || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text)
        value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > most)
        return std::nullopt;
    return value;
}

// "PORT" or "LOW-HIGH"; false with `why` set otherwise.
bool parse_ports(std::string_view text, PortRange& ports, std::string& why)
{
    size_t dash = text.find('-');
    std::string_view low_text = text.substr(0, dash);
    // A single port is a range of one: "443" gives 443 to 443. Only the first dash splits, so
    // "1-2-3" leaves "2-3" as the upper end, which is not a number.
    std::string_view high_text = dash == std::string_view::npos ? low_text : text.substr(dash + 1);
    std::optional<unsigned> low = number(low_text, 65535);
    std::optional<unsigned> high = number(high_text, 65535);
    if (!low || !high || *low == 0 || *high == 0) {
        why = "the port must be a number from 1 to 65535, or a range LOW-HIGH of them";
        return false;
    }
    if (*high < *low) {
        why = "the port range runs backwards";
        return false;
    }
    ports.low = static_cast<uint16_t>(*low);
    ports.high = static_cast<uint16_t>(*high);
    return true;
}

std::string quoted(std::string_view entry)
{
    return "\"" + std::string(entry) + "\"";
}

bool is_mapped(const std::array<uint8_t, 16>& bytes)
{
    return std::memcmp(bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0;
}

IpAddress canonical(const IpAddress& address)
{
    if (address.v4 || !is_mapped(address.bytes))
        return address;
    IpAddress v4;
    v4.v4 = true;
    std::memcpy(v4.bytes.data(), address.bytes.data() + 12, 4);
    return v4;
}

std::optional<IpAddress> parse_family(std::string_view text, bool v6)
{
    // INET6_ADDRSTRLEN counts the terminating zero, so longer text cannot be an address and is not
    // copied.
    if (text.size() >= INET6_ADDRSTRLEN)
        return std::nullopt;
    // inet_pton() needs a terminated string, which a string_view does not promise.
    std::string copy(text);
    IpAddress address;
    address.v4 = !v6;
    if (::inet_pton(v6 ? AF_INET6 : AF_INET, copy.c_str(), address.bytes.data()) != 1)
        return std::nullopt;
    return address;
}

bool in_prefix(const IpAddress& address, const IpAddress& network, unsigned prefix)
{
    if (address.v4 != network.v4)
        return false;
    unsigned whole = prefix / 8;
    if (std::memcmp(address.bytes.data(), network.bytes.data(), whole) != 0)
        return false;
    unsigned rest = prefix % 8;
    // This return also keeps the index below in range: for an IPv6 /128, whole is 16, one past the
    // last byte.
    if (rest == 0)
        return true;
    uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (address.bytes[whole] & mask) == (network.bytes[whole] & mask);
}

IpAddress masked(IpAddress address, unsigned prefix)
{
    unsigned size = address.v4 ? 4 : 16;
    for (unsigned i = 0; i < size; ++i) {
        unsigned bits = prefix > i * 8 ? prefix - i * 8 : 0;
        if (bits < 8)
            address.bytes[i] &= static_cast<uint8_t>(bits == 0 ? 0 : 0xFF << (8 - bits));
    }
    return address;
}

IpAddress v6_address(std::initializer_list<uint16_t> groups)
{
    // Groups left out at the end stay zero, so {0xfe80} means fe80::. There is no bounds check: at
    // most eight groups may be given.
    IpAddress address;
    size_t i = 0;
    for (uint16_t group : groups) {
        address.bytes[i++] = static_cast<uint8_t>(group >> 8);
        address.bytes[i++] = static_cast<uint8_t>(group & 0xFF);
    }
    return address;
}

struct SpecialRange {
    IpAddress network;
    unsigned prefix;
    const char* what;
};

IpAddress v4_address(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    IpAddress address;
    address.v4 = true;
    address.bytes[0] = a;
    address.bytes[1] = b;
    address.bytes[2] = c;
    address.bytes[3] = d;
    return address;
}

// First match wins.
const std::vector<SpecialRange>& v4_ranges()
{
    static const std::vector<SpecialRange> ranges = {
        {v4_address(255, 255, 255, 255), 32, "broadcast"},
        {v4_address(0, 0, 0, 0), 8, "this-network (0.0.0.0/8)"},
        {v4_address(10, 0, 0, 0), 8, "private"},
        {v4_address(100, 64, 0, 0), 10, "shared (100.64.0.0/10)"},
        {v4_address(127, 0, 0, 0), 8, "loopback"},
        {v4_address(169, 254, 0, 0), 16, "link-local"},
        {v4_address(172, 16, 0, 0), 12, "private"},
        {v4_address(192, 0, 0, 0), 24, "IETF protocol assignment (192.0.0.0/24)"},
        {v4_address(192, 0, 2, 0), 24, "documentation"},
        {v4_address(192, 88, 99, 0), 24, "6to4 relay anycast"},
        {v4_address(192, 168, 0, 0), 16, "private"},
        {v4_address(198, 18, 0, 0), 15, "benchmarking"},
        {v4_address(198, 51, 100, 0), 24, "documentation"},
        {v4_address(203, 0, 113, 0), 24, "documentation"},
        {v4_address(224, 0, 0, 0), 4, "multicast"},
        {v4_address(240, 0, 0, 0), 4, "reserved (240.0.0.0/4)"},
    };
    return ranges;
}

// Outside 2000::/3; 64:ff9b::/96 is looked at before these.
const std::vector<SpecialRange>& v6_outside_global()
{
    // The unspecified and loopback addresses both lie in ::/96, so they must come before the
    // IPv4-compatible entry.
    static const std::vector<SpecialRange> ranges = {
        {v6_address({0, 0, 0, 0, 0, 0, 0, 0}), 128, "unspecified"},
        {v6_address({0, 0, 0, 0, 0, 0, 0, 1}), 128, "loopback"},
        {v6_address({0, 0, 0, 0, 0, 0, 0, 0}), 96, "IPv4-compatible (deprecated)"},
        {v6_address({0x64, 0xff9b, 1}), 48, "local-use NAT64"},
        {v6_address({0x100}), 64, "discard-only"},
        {v6_address({0xfc00}), 7, "unique-local"},
        {v6_address({0xfe80}), 10, "link-local"},
        {v6_address({0xfec0}), 10, "site-local (deprecated)"},
        {v6_address({0xff00}), 8, "multicast"},
    };
    return ranges;
}

const std::vector<SpecialRange>& v6_inside_global()
{
    // These four do not overlap: 2001::/23 ends at 2001:1ff, below 2001:db8, so their order does
    // not matter.
    static const std::vector<SpecialRange> ranges = {
        {v6_address({0x2001}), 23, "IETF protocol assignment (2001::/23)"},
        {v6_address({0x2001, 0xdb8}), 32, "documentation"},
        {v6_address({0x2002}), 16, "6to4"},
        {v6_address({0x3fff}), 20, "documentation"},
    };
    return ranges;
}

const char* first_range(const IpAddress& address, const std::vector<SpecialRange>& ranges)
{
    for (const SpecialRange& range : ranges) {
        if (in_prefix(address, range.network, range.prefix))
            return range.what;
    }
    return nullptr;
}

bool name_matches(const NameRule& rule, std::string_view name)
{
    if (!rule.below)
        return name == rule.name;
    // The suffix must follow a dot and at least one more character. For suffix cdn.example,
    // a.cdn.example matches, evilcdn.example has an "l" where the dot must be, and cdn.example
    // itself is too short. The length test comes first because it keeps the index from wrapping.
    return name.size() > rule.name.size() + 1 && name.ends_with(rule.name) &&
           name[name.size() - rule.name.size() - 1] == '.';
}

bool looks_like_address(std::string_view host)
{
    // The strict forms are tried first, bare and then in brackets; the looser IPv4 spellings that
    // inet_aton() accepts are left for the end.
    if (parse_ip(host))
        return true;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return parse_ip(host.substr(1, host.size() - 2)).has_value();
    // What the resolver takes for IPv4 ("127.1", "0x7f000001").
    if (host.empty() || host.size() > 64)
        return false;
    std::string copy(host);
    in_addr ignored{};
    return ::inet_aton(copy.c_str(), &ignored) != 0;
}

std::optional<NameRule> parse_name_rule(std::string_view entry, std::string& why)
{
    // The last colon is the port's. An unbracketed 2001:db8::1 splits into "2001:db8:" and port 1,
    // and the colon left in the host then earns it the message about addresses.
    size_t colon = entry.rfind(':');
    if (colon == std::string_view::npos) {
        why = "no port: write NAME:PORT, NAME:LOW-HIGH or *.SUFFIX:PORT";
        return std::nullopt;
    }
    std::string_view host = entry.substr(0, colon);
    NameRule rule;
    if (!parse_ports(entry.substr(colon + 1), rule.ports, why))
        return std::nullopt;
    // This must come before the "*." prefix is taken off, which would leave "*." as an empty name
    // with a less helpful message.
    if (host == "*" || host == "*.") {
        why = "\"*\" alone would allow every name: write *.SUFFIX";
        return std::nullopt;
    }
    if (host.starts_with("*.")) {
        rule.below = true;
        host.remove_prefix(2);
    }
    // The leading "*." is gone by now, so a star found here is in the wrong place, as in
    // a.*.example or *.*.example.
    if (host.find('*') != std::string_view::npos) {
        why = "only a leading \"*.\" makes a pattern";
        return std::nullopt;
    }
    if (looks_like_address(host) || host.find(':') != std::string_view::npos) {
        why = "an address, not a name: addresses go in allowed_networks";
        return std::nullopt;
    }
    // Rule names go through the same normalization as the names checked later, which lets
    // name_matches() compare them byte by byte.
    std::optional<std::string> name = normalized_host_name(host);
    if (!name) {
        why = "not a host name";
        return std::nullopt;
    }
    rule.name = std::move(*name);
    return rule;
}

std::optional<NetworkRule> parse_network_rule(std::string_view entry, std::string& why)
{
    std::string_view address_text;
    std::string_view rest;  // after the address: "", "/LEN", ":PORTS" or "/LEN:PORTS"
    bool v6 = false;
    // Each branch below sets address_text, rest and v6, so the code after them is common to every
    // spelling.
    if (entry.starts_with("[")) {
        size_t close = entry.find(']');
        if (close == std::string_view::npos) {
            why = "an opening \"[\" without its \"]\"";
            return std::nullopt;
        }
        address_text = entry.substr(1, close - 1);
        rest = entry.substr(close + 1);
        v6 = true;
    } else {
        size_t slash = entry.find('/');
        std::string_view before = entry.substr(0, slash);
        // Two colons or more mean IPv6. Only the part before the slash is counted, so the port's
        // colon in 2001:db8::/32:443 plays no part.
        size_t colons = 0;
        for (char c : before)
            colons += c == ':';
        if (colons >= 2) {
            // Without brackets or a length, 2001:db8::1:443 could be an address with a port or a
            // longer address, so it is refused and not guessed at.
            if (slash == std::string_view::npos) {
                why = parse_family(entry, true)
                          ? "an IPv6 address alone is ambiguous beside a port: write [ADDRESS], [ADDRESS]:PORT or "
                            "ADDRESS/LENGTH"
                          : "not an address with a port (an IPv6 address goes in [brackets] before a port)";
                return std::nullopt;
            }
            v6 = true;
            address_text = before;
            rest = entry.substr(slash);
        } else {
            size_t end = slash == std::string_view::npos ? entry.find(':') : slash;
            address_text = entry.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : entry.substr(end);
        }
    }
    std::optional<IpAddress> address = parse_family(address_text, v6);
    if (!address) {
        why = v6 ? "not an IPv6 address" : "not an IPv4 address (or an IPv6 one in [brackets] or with /LENGTH)";
        return std::nullopt;
    }
    NetworkRule rule;
    unsigned most = v6 ? 128 : 32;
    // An entry without a length is a single address, /32 or /128.
    rule.prefix = most;
    if (rest.starts_with("/")) {
        size_t colon = rest.find(':');
        // In "/32:8000-8080" the colon is at 3, so two characters are taken, "32", and
        // ":8000-8080" stays in rest. Without a colon, npos as the count takes everything to the
        // end.
        std::optional<unsigned> prefix = number(rest.substr(1, colon == std::string_view::npos ? colon : colon - 1), most);
        if (!prefix) {
            why = "the prefix length must be a number from 0 to " + std::to_string(most);
            return std::nullopt;
        }
        rule.prefix = *prefix;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
    }
    if (rest.starts_with(":")) {
        if (!parse_ports(rest.substr(1), rule.ports, why))
            return std::nullopt;
        rest = {};
    }
    // Length and ports have been consumed, so what remains belongs to neither, such as the "x" of
    // "[::1]x".
    if (!rest.empty()) {
        why = "unexpected \"" + std::string(rest) + "\" after the address";
        return std::nullopt;
    }
    IpAddress network = masked(*address, rule.prefix);
    if (!(network == *address)) {
        why = "host bits set: the network is " + ip_text(network) + "/" + std::to_string(rule.prefix);
        return std::nullopt;
    }
    // A range of IPv4-mapped addresses is that IPv4 range, as the addresses
    // it would match are checked.
    if (!address->v4 && is_mapped(address->bytes) && rule.prefix >= 96) {
        network = canonical(network);
        rule.prefix -= 96;
    }
    rule.network = network;
    return rule;
}

template <class Rule>
std::optional<std::vector<Rule>> parse_all(std::string_view text, std::string& error,
                                           std::optional<Rule> (*parse_one)(std::string_view, std::string&))
{
    // A blank value returns this list empty, which differs from the nullopt of a malformed one:
    // the first is a valid setting without rules.
    std::vector<Rule> rules;
    for (std::string_view entry : entries_of(text)) {
        if (entry.empty()) {
            error = "an empty entry (two commas in a row, or one at an end)";
            return std::nullopt;
        }
        std::string why;
        std::optional<Rule> rule = parse_one(entry, why);
        if (!rule) {
            error = quoted(entry) + ": " + why;
            return std::nullopt;
        }
        rules.push_back(std::move(*rule));
    }
    return rules;
}

} // namespace

bool NetworkRule::contains(const IpAddress& address) const
{
    // The address is compared as given. A mapped one must have been turned into IPv4 first, as
    // parse_ip() and ip_of() do, or it matches no IPv4 rule.
    return in_prefix(address, network, prefix);
}

DestinationRules::DestinationRules(std::vector<NameRule> names, std::vector<NetworkRule> networks)
    : names_(std::move(names)), networks_(std::move(networks))
{
}

std::optional<std::vector<NameRule>> DestinationRules::parse_names(std::string_view text, std::string& error)
{
    return parse_all<NameRule>(text, error, &parse_name_rule);
}

std::optional<std::vector<NetworkRule>> DestinationRules::parse_networks(std::string_view text, std::string& error)
{
    return parse_all<NetworkRule>(text, error, &parse_network_rule);
}

DestinationCheck DestinationRules::check_name(std::string_view name, uint16_t port) const
{
    DestinationCheck check;
    // Literals are picked out before normalization, which would also refuse them but with a reason
    // that hides the allowed_networks setting.
    if (looks_like_address(name)) {
        check.reason = "an IP address, allowed only by an allowed_networks rule";
        return check;
    }
    std::optional<std::string> normalized = normalized_host_name(name);
    if (!normalized) {
        check.reason = "not a host name";
        return check;
    }
    // A name can appear in several rules with different ports, so a wrong port does not end the
    // search. With rules for a.example:80 and a.example:443, port 443 fails the first and is
    // allowed by the second. The flag only selects the reason given at the end.
    bool name_known = false;
    for (const NameRule& rule : names_) {
        if (!name_matches(rule, *normalized))
            continue;
        name_known = true;
        if (rule.ports.contains(port)) {
            check.allowed = true;
            check.name = std::move(*normalized);
            return check;
        }
    }
    check.reason = name_known ? "port " + std::to_string(port) + " is not allowed for this name"
                              : "no allowed_destinations rule names this host";
    return check;
}

DestinationCheck DestinationRules::check_address(const IpAddress& given, uint16_t port, bool by_name) const
{
    IpAddress address = canonical(given);
    DestinationCheck check;
    bool address_known = false;
    // Network rules come first because a match allows even a special-purpose address, with or
    // without a name.
    for (const NetworkRule& rule : networks_) {
        if (!in_prefix(address, rule.network, rule.prefix))
            continue;
        address_known = true;
        if (rule.ports.contains(port)) {
            check.allowed = true;
            return check;
        }
    }
    // Network rules only add: a public address an allowed name led to is
    // allowed whatever port the network rules give it.
    std::string special = special_purpose(address);
    if (special.empty() && by_name) {
        check.allowed = true;
        return check;
    }
    std::string what = (special.empty() ? "IP" : special) + " address " + ip_text(address);
    if (address_known)
        check.reason = what + ", whose allowed_networks rule does not allow port " + std::to_string(port);
    else if (!special.empty())
        check.reason = what + ", which no allowed_networks rule names";
    else
        check.reason = what + ", which no allowed_networks rule names (a name rule allows names only)";
    return check;
}

DestinationCheck DestinationRules::check_address(const sockaddr_storage& address, bool by_name) const
{
    uint16_t port = 0;
    std::optional<IpAddress> ip = ip_of(address, &port);
    if (!ip)
        return DestinationCheck{false, "not an IPv4 or IPv6 address", {}};
    return check_address(*ip, port, by_name);
}

std::optional<std::string> normalized_host_name(std::string_view name)
{
    // Just one dot is dropped: "a.." becomes "a.", whose empty last label is refused after the
    // loop.
    if (name.ends_with("."))
        name.remove_suffix(1);
    if (name.empty() || name.size() > 253)
        return std::nullopt;
    std::string out;
    out.reserve(name.size());
    size_t label = 0;
    size_t last_label_start = 0;
    for (char c : name) {
        if (c == '.') {
            // Catches a leading dot and two in a row.
            if (label == 0)
                return std::nullopt;
            label = 0;
            // The dot is not in out yet, hence the 1: in "a.42" the size is 1 here and the last
            // label starts at 2.
            last_label_start = out.size() + 1;
            out += c;
            continue;
        }
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        // The character test runs first, so label counts accepted characters only and the 64th of
        // a label is refused.
        if (!ok || ++label > 63)
            return std::nullopt;
        out += lower(c);
    }
    // An all-digit last label, as in "a.42", is refused even where inet_aton() would not take the
    // whole text for an address.
    if (label == 0 || all_digits(std::string_view(out).substr(last_label_start)))
        return std::nullopt;
    in_addr ignored{};
    // Catches what the digit test lets through, such as "0x7f000001", whose only label contains
    // letters.
    if (::inet_aton(out.c_str(), &ignored) != 0)
        return std::nullopt;
    return out;
}

std::optional<IpAddress> parse_ip(std::string_view text)
{
    // No IPv4 form has a colon and every IPv6 form does, so one parse is enough.
    bool v6 = text.find(':') != std::string_view::npos;
    std::optional<IpAddress> address = parse_family(text, v6);
    if (!address)
        return std::nullopt;
    return canonical(*address);
}

std::optional<IpAddress> ip_of(const sockaddr_storage& address, uint16_t* port)
{
    IpAddress ip;
    // The address bytes stay in network order, as inet_pton() writes them too, while the port is
    // converted to host order. The port is left untouched when the family is neither of the two.
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ip.v4 = true;
        std::memcpy(ip.bytes.data(), &v4.sin_addr, 4);
        if (port)
            *port = ntohs(v4.sin_port);
        return ip;
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(ip.bytes.data(), &v6.sin6_addr, 16);
        if (port)
            *port = ntohs(v6.sin6_port);
        return canonical(ip);
    }
    return std::nullopt;
}

std::string ip_text(const IpAddress& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(address.v4 ? AF_INET : AF_INET6, address.bytes.data(), text, sizeof text);
    return text;
}

std::string special_purpose(const IpAddress& given)
{
    IpAddress address = canonical(given);
    if (address.v4) {
        const char* what = first_range(address, v4_ranges());
        return what ? what : "";
    }
    // The well-known NAT64 prefix reaches the IPv4 address it embeds.
    if (in_prefix(address, v6_address({0x64, 0xff9b}), 96)) {
        IpAddress embedded = v4_address(address.bytes[12], address.bytes[13], address.bytes[14], address.bytes[15]);
        std::string what = special_purpose(embedded);
        return what.empty() ? what : "NAT64 of " + what;
    }
    if (const char* what = first_range(address, v6_outside_global()))
        return what;
    // Comes after the named ranges so that they keep their own description; 5f00::1 is in none of
    // them and ends here.
    if (!in_prefix(address, v6_address({0x2000}), 3))
        return "reserved (outside 2000::/3)";
    const char* what = first_range(address, v6_inside_global());
    return what ? what : "";
}

} // namespace relays

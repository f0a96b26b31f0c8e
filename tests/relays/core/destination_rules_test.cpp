// The relay server's destination rules as tables: what the parser takes and
// refuses (with the bad entry named), which names, addresses and ports the
// checks allow, and how often refusals reach the log.
#include "relays/core/destination_rules.h"
#include "relays/core/refusal_log.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstring>

namespace {

using relays::DestinationRules;
using namespace std::chrono_literals;

// The range is written out even for a single port, so a rule for port 443 reads "443-443" and a
// table entry shows both ends the parser stored.
std::string describe(const relays::NameRule& rule)
{
    // The parentheses matter: ?: binds more loosely than +, so without them a rule with below set
    // would be described as "*." alone, its name and ports lost in the other branch.
    return (rule.below ? "*." : "") + rule.name + ":" + std::to_string(rule.ports.low) + "-" +
           std::to_string(rule.ports.high);
}

// The family is taken from the stored v4 flag and not from the look of the address, so a range
// written in IPv4-mapped form shows whether the parser really turned it into an IPv4 one.
std::string describe(const relays::NetworkRule& rule)
{
    return std::string(rule.network.v4 ? "v4 " : "v6 ") + relays::ip_text(rule.network) + "/" +
           std::to_string(rule.prefix) + ":" + std::to_string(rule.ports.low) + "-" + std::to_string(rule.ports.high);
}

// Overload resolution picks describe() by the element type, so one template serves both parsers.
// The overloads must be declared above it: the rule types belong to namespace relays, so lookup by
// argument type would not find functions of this unnamed namespace.
template <class Rules>
std::string describe_all(const Rules& rules)
{
    // An empty list yields an empty string, which is what the tables expect for blank input. The
    // separator goes in front of each rule but the first, since all is still empty only then.
    std::string all;
    for (const auto& rule : rules)
        all += (all.empty() ? "" : " | ") + describe(rule);
    return all;
}

// One input that must parse. The text is a std::string because one entry is built at run time,
// from a label of 63 characters.
struct GoodCase {
    std::string text;
    std::string parsed;  // the rules, described
};

// Blank text must parse to an empty list and not to a failure. Other entries pin down the normal
// form: lower case, no trailing dot, no surrounding blanks, so "*.CDN.example.:1-65535" is stored
// as cdn.example with below set. A leading digit does not make a name an address, as
// 1password.example shows, and a label may have 63 characters.
TEST(DestinationRuleParser, TakesWellFormedNameRules)
{
    const GoodCase cases[] = {
        {"", ""},
        {"  \t ", ""},
        {"downloads.vendor.example:443", "downloads.vendor.example:443-443"},
        {"*.cdn.vendor.example:443", "*.cdn.vendor.example:443-443"},
        {"mirror.example:8000-8080", "mirror.example:8000-8080"},
        {"Downloads.Vendor.EXAMPLE.:443", "downloads.vendor.example:443-443"},
        {"*.CDN.example.:1-65535", "*.cdn.example:1-65535"},
        {" a.example:1 ,b.example:65535\t", "a.example:1-1 | b.example:65535-65535"},
        {"downloads.vendor.example:443, *.cdn.vendor.example:443, mirror.example:8000-8080",
         "downloads.vendor.example:443-443 | *.cdn.vendor.example:443-443 | mirror.example:8000-8080"},
        {"localhost:80", "localhost:80-80"},
        {"_service.under_score.example:80", "_service.under_score.example:80-80"},
        {"x-y.example:7-7", "x-y.example:7-7"},
        {"1password.example:443", "1password.example:443-443"},
        {std::string(63, 'a') + ".example:1", std::string(63, 'a') + ".example:1-1"},
    };
    for (const GoodCase& c : cases) {
        // A fresh string for each case, so that a message printed on failure belongs to this case
        // and not to an earlier one.
        std::string error;
        auto rules = DestinationRules::parse_names(c.text, error);
        // This has to be an ASSERT: the next line dereferences the optional, which is undefined
        // when parsing failed. It ends the whole test, so the cases after a failing one do not
        // run.
        ASSERT_TRUE(rules) << c.text << ": " << error;
        EXPECT_EQ(describe_all(*rules), c.parsed) << c.text;
    }
}

TEST(DestinationRuleParser, TakesWellFormedNetworkRules)
{
    const GoodCase cases[] = {
        {"", ""},
        {"127.0.0.0/8", "v4 127.0.0.0/8:1-65535"},
        {"10.1.2.3", "v4 10.1.2.3/32:1-65535"},
        {"10.1.2.3:443", "v4 10.1.2.3/32:443-443"},
        {"203.0.113.0/24:8000-8080", "v4 203.0.113.0/24:8000-8080"},
        {"0.0.0.0/0", "v4 0.0.0.0/0:1-65535"},
        {"[::1]", "v6 ::1/128:1-65535"},
        {"[::1]:443", "v6 ::1/128:443-443"},
        {"[2001:db8::]/32:443", "v6 2001:db8::/32:443-443"},
        {"2001:db8::/32", "v6 2001:db8::/32:1-65535"},
        {"2001:db8::/32:80-90", "v6 2001:db8::/32:80-90"},
        {"::/0", "v6 ::/0:1-65535"},
        {"FD00::/8", "v6 fd00::/8:1-65535"},
        // IPv4-mapped ranges are their IPv4 ranges.
        {"::ffff:10.0.0.0/104", "v4 10.0.0.0/8:1-65535"},
        {"[::ffff:127.0.0.1]:80", "v4 127.0.0.1/32:80-80"},
        {" 127.0.0.1/32:8080 , [::1]:8080 ", "v4 127.0.0.1/32:8080-8080 | v6 ::1/128:8080-8080"},
    };
    for (const GoodCase& c : cases) {
        std::string error;
        auto rules = DestinationRules::parse_networks(c.text, error);
        ASSERT_TRUE(rules) << c.text << ": " << error;
        EXPECT_EQ(describe_all(*rules), c.parsed) << c.text;
    }
}

// One input that must be refused. Both members are plain pointers, so a string built at run time
// has to outlive the table that points into it.
struct BadCase {
    const char* text;
    const char* error;  // part of the message, after the entry it names
};

// Several entries differ from a valid one in a single respect, and the expected fragment tells
// which check refused them. For example, 127.1 and 0x7f000001 count as addresses, while a.123 is
// merely no host name.
TEST(DestinationRuleParser, RefusesMalformedNameRulesNamingTheEntry)
{
    // One character more than the 63 that a label may have. The longest label allowed is among the
    // well-formed cases.
    const std::string too_long_label = std::string(64, 'a') + ".example:443";
    std::string too_long_name;
    // Each label here is short, so only the total length can be at fault: 64 times 4 characters
    // plus "example" makes 263, above the 253 that DNS allows for a written name.
    for (int i = 0; i < 64; ++i)
        too_long_name += "abc.";
    too_long_name += "example:443";
    const BadCase cases[] = {
        {"downloads.vendor.example", "no port"},
        {"a.example:", "the port must be"},
        {"a.example:0", "the port must be"},
        {"a.example:65536", "the port must be"},
        {"a.example:http", "the port must be"},
        {"a.example:-1", "the port must be"},
        {"a.example:1-", "the port must be"},
        {"a.example:+443", "the port must be"},
        {"a.example:80-70", "runs backwards"},
        {":443", "not a host name"},
        {"*:443", "would allow every name"},
        {"*.:443", "would allow every name"},
        {"a.*.example:443", "only a leading"},
        {"*a.example:443", "only a leading"},
        {"*.*.example:443", "only a leading"},
        {"10.0.0.1:443", "an address, not a name"},
        {"[::1]:443", "an address, not a name"},
        {"::1:443", "an address, not a name"},
        {"127.1:80", "an address, not a name"},
        {"0x7f000001:80", "an address, not a name"},
        {"a.123:80", "not a host name"},
        {"a..b:443", "not a host name"},
        {".a.example:443", "not a host name"},
        {"a.example..:443", "not a host name"},
        {"a b.example:443", "not a host name"},
        {"ex\xc3\xa4mple.com:443", "not a host name"},
        {"a.example/x:443", "not a host name"},
        {too_long_label.c_str(), "not a host name"},
        {too_long_name.c_str(), "not a host name"},
        {"a.example:443,,b.example:443", "an empty entry"},
        {"a.example:443,", "an empty entry"},
        {",a.example:443", "an empty entry"},
    };
    for (const BadCase& c : cases) {
        std::string error;
        EXPECT_FALSE(DestinationRules::parse_names(c.text, error)) << c.text;
        // The message is searched for a fragment, so its wording may grow without breaking the
        // table as long as the telling part stays.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave: " << error;
        // For an empty entry the text in the table is a whole list such as "a.example:443,", not
        // the entry at fault, so the check of the quoted beginning cannot apply to it.
        if (std::string(c.error) != "an empty entry") {
            // With a start position of 0, rfind can match only at the very beginning, so this
            // tests that the message starts with the entry in quotes, followed by a colon.
            EXPECT_EQ(error.rfind("\"" + std::string(c.text) + "\": ", 0), 0u) << error;
        }
    }
}

TEST(DestinationRuleParser, RefusesMalformedNetworkRulesNamingTheEntry)
{
    const BadCase cases[] = {
        {"10.0.0.1/8", "host bits set: the network is 10.0.0.0/8"},
        {"[2001:db8::1]/32", "host bits set: the network is 2001:db8::/32"},
        {"10.0.0.0/33", "prefix length"},
        {"[::]/129", "prefix length"},
        {"10.0.0.0/", "prefix length"},
        {"10.0.0.0/-8", "prefix length"},
        {"10.0.0.0/8/8", "prefix length"},
        {"10.0.0.0/8:", "the port must be"},
        {"10.0.0.0/8:0", "the port must be"},
        {"1.2.3.4:80:90", "not an address with a port"},
        {"::1", "ambiguous"},
        {"2001:db8::1:443", "ambiguous"},
        {"[::1", "without its"},
        {"[10.0.0.1]", "not an IPv6 address"},
        {"[::1]x", "unexpected"},
        {"127.1", "not an IPv4 address"},
        {"010.0.0.1", "not an IPv4 address"},
        {"localhost", "not an IPv4 address"},
        {"*.example", "not an IPv4 address"},
        {"10.0.0.0 /8", "not an IPv4 address"},
        {"10.0.0.0/8,,", "an empty entry"},
    };
    for (const BadCase& c : cases) {
        std::string error;
        EXPECT_FALSE(DestinationRules::parse_networks(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave: " << error;
    }
}

// Builds the rules for a test from setting texts. As it returns a value it cannot use ASSERT,
// which needs a void function. A bad text is therefore reported by EXPECT, and the value_or
// fallbacks keep the return from reading an empty optional.
DestinationRules rules(const char* names, const char* networks)
{
    std::string error;
    auto name_rules = DestinationRules::parse_names(names, error);
    auto network_rules = DestinationRules::parse_networks(networks, error);
    EXPECT_TRUE(name_rules && network_rules) << error;
    return DestinationRules(name_rules.value_or(std::vector<relays::NameRule>{}),
                            network_rules.value_or(std::vector<relays::NetworkRule>{}));
}

// Holds one rule of each form: an exact name, names below a domain, and a port range. The expected
// outcomes in the tables below depend on these texts, so a change here must be traced through
// them.
const char* const kNames = "allowed.example:443, *.cdn.example:443, ranged.example:8000-8080";
const char* const kNetworks =
    "10.1.0.0/16:8443, 127.0.0.1/32:8080, [2001:db8::1]:443, ::ffff:192.168.0.0/120, [fd00::5], 93.184.216.0/24:8443";

struct NameCase {
    // A std::string and not a pointer, so that one case can carry a NUL byte inside the name. Its
    // length is given as 21: 15 for allowed.example, 1 for the NUL and 5 for ".evil".
    std::string name;
    uint16_t port;
    const char* outcome;  // "allowed as NAME", or part of the reason
};

// A wildcard covers any depth below its domain but not the domain itself, and it matches only at a
// dot: x.cdn.example and a.b.cdn.example pass, cdn.example and xcdn.example do not. An exact rule
// does not reach subdomains. When a name matches but its port does not, the reason gives the port,
// so 8081 for ranged.example reads differently from an unknown host.
TEST(DestinationCheck, AllowsOnlyTheNamesAndPortsOfTheRules)
{
    DestinationRules checked = rules(kNames, kNetworks);
    const NameCase cases[] = {
        {"allowed.example", 443, "allowed as allowed.example"},
        {"ALLOWED.Example.", 443, "allowed as allowed.example"},
        {"allowed.example", 80, "port 80 is not allowed for this name"},
        {"allowed.example", 8443, "port 8443 is not allowed"},
        {"x.cdn.example", 443, "allowed as x.cdn.example"},
        {"a.b.cdn.example", 443, "allowed as a.b.cdn.example"},
        {"cdn.example", 443, "no allowed_destinations rule names this host"},
        {"xcdn.example", 443, "no allowed_destinations rule"},
        {"x.cdn.example.evil", 443, "no allowed_destinations rule"},
        {"ranged.example", 8000, "allowed as ranged.example"},
        {"ranged.example", 8040, "allowed as ranged.example"},
        {"ranged.example", 8080, "allowed as ranged.example"},
        {"ranged.example", 7999, "port 7999 is not allowed"},
        {"ranged.example", 8081, "port 8081 is not allowed"},
        {"other.example", 443, "no allowed_destinations rule"},
        {"sub.allowed.example", 443, "no allowed_destinations rule"},
        {"10.1.2.3", 8443, "an IP address"},
        {"127.1", 8080, "an IP address"},
        {"0x7f000001", 8080, "an IP address"},
        {"::1", 443, "an IP address"},
        {"[::1]", 443, "an IP address"},
        {std::string("allowed.example\0.evil", 21), 443, "not a host name"},
        {"allowed.example/", 443, "not a host name"},
        {"allowed.example:443", 443, "not a host name"},
        {"allowed..example", 443, "not a host name"},
        {"allowed.example..", 443, "not a host name"},
        {"", 443, "not a host name"},
        {"x.cdn.example\n#9 forged", 443, "not a host name"},
    };
    for (const NameCase& c : cases) {
        relays::DestinationCheck check = checked.check_name(c.name, c.port);
        // Folds both results into one string. For an allowed name it includes the name handed
        // back, so ALLOWED.Example. must also come out in normal form.
        std::string outcome = check.allowed ? "allowed as " + check.name : check.reason;
        // The expected text picks the comparison: an allowed outcome must match in full, a refusal
        // only has to contain the fragment. A refusal fragment in the table must therefore not
        // begin with "allowed".
        if (std::string(c.outcome).starts_with("allowed"))
            EXPECT_EQ(outcome, c.outcome) << c.name << ":" << c.port;
        else
            EXPECT_TRUE(!check.allowed && outcome.find(c.outcome) != std::string::npos)
                << c.name << ":" << c.port << " gave: " << outcome;
        // A reason never repeats the client's bytes.
        EXPECT_EQ(check.reason.find("forged"), std::string::npos);
    }
}

struct AddressCase {
    const char* address;
    uint16_t port;
    bool by_name;
    const char* outcome;  // "allowed", or part of the reason
};

TEST(DestinationCheck, RefusesSpecialPurposeAddressesUnlessANetworkRuleNamesThem)
{
    DestinationRules checked = rules(kNames, kNetworks);
    const AddressCase cases[] = {
        // Public addresses: by an allowed name yes, as IP literals no.
        {"93.184.216.34", 443, true, "allowed"},
        {"8.8.4.4", 443, false, "IP address 8.8.4.4, which no allowed_networks rule names"},
        {"2606:2800:220:1::1", 443, true, "allowed"},
        {"2606:2800:220:1::1", 443, false, "which no allowed_networks rule names"},
        {"100.128.0.1", 443, true, "allowed"},
        {"172.32.0.1", 443, true, "allowed"},
        {"198.20.0.1", 443, true, "allowed"},
        {"223.255.255.255", 443, true, "allowed"},
        {"::ffff:8.8.8.8", 443, true, "allowed"},
        {"64:ff9b::808:808", 443, true, "allowed"},
        // Network rules: their addresses on their ports, whatever led there.
        {"127.0.0.1", 8080, true, "allowed"},
        {"127.0.0.1", 8080, false, "allowed"},
        {"::ffff:127.0.0.1", 8080, false, "allowed"},
        {"127.0.0.1", 8081, false, "loopback address 127.0.0.1, whose allowed_networks rule does not allow port 8081"},
        {"::ffff:127.0.0.1", 8081, true, "loopback address 127.0.0.1, whose allowed_networks rule does not allow"},
        // Network rules only add: a public address in one is still allowed
        // by name on the name rule's ports.
        {"93.184.216.34", 8443, false, "allowed"},
        {"93.184.216.34", 443, true, "allowed"},
        {"93.184.216.34", 443, false, "IP address 93.184.216.34, whose allowed_networks rule does not allow port 443"},
        {"127.0.0.2", 8080, false, "loopback address 127.0.0.2"},
        {"10.1.5.5", 8443, false, "allowed"},
        {"10.1.5.5", 443, true, "private address 10.1.5.5, whose allowed_networks rule does not allow port 443"},
        {"10.2.0.1", 8443, true, "private address 10.2.0.1"},
        {"2001:db8::1", 443, false, "allowed"},
        {"2001:db8::1", 80, false, "documentation address 2001:db8::1, whose allowed_networks rule does not allow"},
        {"2001:db8::2", 443, true, "documentation address 2001:db8::2"},
        {"192.168.0.7", 99, false, "allowed"},
        {"::ffff:192.168.0.7", 99, false, "allowed"},
        {"192.168.1.7", 99, true, "private address 192.168.1.7"},
        {"fd00::5", 22, false, "allowed"},
        {"fd00::6", 22, true, "unique-local address fd00::6"},
        // Each special-purpose class, reached by an allowed name.
        {"0.0.0.0", 443, true, "this-network"},
        {"0.1.2.3", 443, true, "this-network"},
        {"10.0.0.1", 443, true, "private"},
        {"10.255.255.255", 443, true, "private"},
        {"100.64.0.1", 443, true, "shared"},
        {"100.127.255.255", 443, true, "shared"},
        {"127.0.0.1", 443, true, "loopback address 127.0.0.1"},
        {"127.255.255.254", 443, true, "loopback"},
        {"169.254.169.254", 80, true, "link-local address 169.254.169.254"},
        {"172.16.0.1", 443, true, "private"},
        {"172.31.255.255", 443, true, "private"},
        {"192.0.0.1", 443, true, "IETF protocol assignment"},
        {"192.0.0.170", 443, true, "IETF protocol assignment"},
        {"192.0.2.1", 443, true, "documentation"},
        {"192.88.99.1", 443, true, "6to4 relay anycast"},
        {"192.168.1.1", 443, true, "private"},
        {"198.18.0.1", 443, true, "benchmarking"},
        {"198.19.255.255", 443, true, "benchmarking"},
        {"198.51.100.1", 443, true, "documentation"},
        {"203.0.113.1", 443, true, "documentation"},
        {"224.0.0.1", 443, true, "multicast"},
        {"239.255.255.255", 443, true, "multicast"},
        {"240.0.0.1", 443, true, "reserved"},
        {"255.255.255.255", 443, true, "broadcast"},
        // The same in IPv6 forms, and IPv6's own.
        {"::", 443, true, "unspecified"},
        {"::1", 443, true, "loopback address ::1"},
        {"::ffff:127.0.0.1", 443, true, "loopback address 127.0.0.1"},
        {"::ffff:169.254.169.254", 80, true, "link-local address 169.254.169.254"},
        {"::ffff:10.0.0.1", 443, false, "private address 10.0.0.1"},
        {"::127.0.0.1", 443, true, "IPv4-compatible"},
        {"::8.8.8.8", 443, true, "IPv4-compatible"},
        {"64:ff9b::7f00:1", 443, true, "NAT64 of loopback"},
        {"64:ff9b::a9fe:a9fe", 80, true, "NAT64 of link-local"},
        {"64:ff9b::a00:1", 443, true, "NAT64 of private"},
        {"64:ff9b:1::1", 443, true, "local-use NAT64"},
        {"100::1", 443, true, "discard-only"},
        {"fc00::1", 443, true, "unique-local"},
        {"fdff::1", 443, true, "unique-local"},
        {"fe80::1", 443, true, "link-local"},
        {"febf::1", 443, true, "link-local"},
        {"fec0::1", 443, true, "site-local"},
        {"ff02::1", 443, true, "multicast"},
        {"2001::1", 443, true, "IETF protocol assignment"},
        {"2001:1ff::1", 443, true, "IETF protocol assignment"},
        {"2001:db8::2", 443, true, "documentation"},
        {"2002:7f00:1::1", 443, true, "6to4"},
        {"3fff::1", 443, true, "documentation"},
        {"5f00::1", 443, true, "reserved"},
        {"4000::1", 443, true, "reserved"},
        {"1fff:ffff::1", 443, true, "reserved"},
        {"2001:200::1", 443, true, "allowed"},
    };
    for (const AddressCase& c : cases) {
        std::optional<relays::IpAddress> address = relays::parse_ip(c.address);
        // Guards the dereference below. A mistyped address in the table stops the test here
        // instead of being judged as something else.
        ASSERT_TRUE(address) << c.address;
        relays::DestinationCheck check = checked.check_address(*address, c.port, c.by_name);
        std::string outcome = check.allowed ? "allowed" : check.reason;
        if (std::string(c.outcome) == "allowed")
            EXPECT_TRUE(check.allowed) << c.address << ":" << c.port << (c.by_name ? " by name" : "") << " gave "
                                       << outcome;
        else
            EXPECT_TRUE(!check.allowed && outcome.find(c.outcome) != std::string::npos)
                << c.address << ":" << c.port << (c.by_name ? " by name" : "") << " gave: " << outcome;
    }
}

// Default-constructed rules refuse names and literal addresses alike, a public address included,
// so leaving the settings empty does not open the relay.
TEST(DestinationCheck, NoRuleAllowsNothing)
{
    DestinationRules none;
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none.check_name("allowed.example", 443).allowed);
    EXPECT_FALSE(none.check_address(*relays::parse_ip("127.0.0.1"), 8080, false).allowed);
    EXPECT_FALSE(none.check_address(*relays::parse_ip("::ffff:127.0.0.1"), 8080, false).allowed);
    EXPECT_FALSE(none.check_address(*relays::parse_ip("93.184.216.34"), 443, false).allowed);
}

// Covers the overload that takes a socket address, which has to read the family, the address and
// the port out of the raw structure before the same rules apply.
TEST(DestinationCheck, TakesTheAddressAndPortOfASocketAddress)
{
    DestinationRules checked = rules(kNames, kNetworks);
    // sockaddr_storage is large and aligned enough for each family, so the same zeroed buffer can
    // be viewed as IPv6 first and as IPv4 later.
    sockaddr_storage storage{};
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &v6.sin6_addr), 1);
    // Socket addresses hold the port in network byte order. Without htons, 8080 (0x1F90) would be
    // read on a little-endian machine as 0x901F, which is 36895, and no rule would match.
    v6.sin6_port = htons(8080);
    EXPECT_TRUE(checked.check_address(storage, false).allowed);
    // Only the port changes, the mapped loopback address stays. It is refused even with by_name
    // true, because a name does not open a special-purpose address.
    v6.sin6_port = htons(8081);
    EXPECT_FALSE(checked.check_address(storage, true).allowed);

    // Clears the IPv6 fields first, since the IPv4 view lies over the same bytes.
    storage = {};
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    ASSERT_EQ(::inet_pton(AF_INET, "10.1.9.9", &v4.sin_addr), 1);
    v4.sin_port = htons(8443);
    EXPECT_TRUE(checked.check_address(storage, false).allowed);

    storage = {};
    // A family without an IP address or port must be refused with a reason of its own, not read as
    // if the zero bytes were an address.
    storage.ss_family = AF_UNIX;
    EXPECT_EQ(checked.check_address(storage, true).reason, "not an IPv4 or IPv6 address");
}

// A refused name gives an empty optional, which never equals a string, so the EXPECT_EQ lines also
// prove that a value came back. A lone dot is refused, and so is 0xa, which reads as a hexadecimal
// address, while 0xz is no number and stays a name.
TEST(DestinationCheck, NormalizesHostNames)
{
    EXPECT_EQ(relays::normalized_host_name("WWW.Example.COM."), "www.example.com");
    EXPECT_EQ(relays::normalized_host_name("localhost"), "localhost");
    EXPECT_FALSE(relays::normalized_host_name("."));
    EXPECT_FALSE(relays::normalized_host_name("1.2.3.4"));
    EXPECT_FALSE(relays::normalized_host_name("0x0a.1"));
    EXPECT_FALSE(relays::normalized_host_name("0xa"));
    EXPECT_EQ(relays::normalized_host_name("0xz"), "0xz");
}

// --- how often a refusal reaches the log ---

TEST(RefusalLogLimiter, LogsOnePerClientAddressPerPeriodAndCountsTheRest)
{
    // admit() returns an empty optional when a refusal is to stay out of the log, and otherwise
    // the number held back since the last one let through. An engaged 0 therefore still means "log
    // it".
    relays::RefusalLogLimiter limiter(60s);
    // The time is passed in by the caller, so the test can step through minutes without waiting.
    const auto t0 = relays::RefusalLogLimiter::Clock::time_point{} + 1000s;
    EXPECT_EQ(limiter.admit("127.0.0.1", t0), 0u);
    EXPECT_FALSE(limiter.admit("127.0.0.1", t0 + 1s));
    // Still inside the period, which is counted from the admission at t0 and not from the attempt
    // at t0 + 1s. Two refusals are now held back.
    EXPECT_FALSE(limiter.admit("127.0.0.1", t0 + 59s));
    // Another client is not held back by the first.
    EXPECT_EQ(limiter.admit("127.0.0.2", t0 + 2s), 2u);
    // Held back for the second client, yet reported by the first client's next admission: the
    // count is shared by all addresses and starts again at 0 when it is handed out.
    EXPECT_FALSE(limiter.admit("127.0.0.2", t0 + 3s));
    // Exactly one period after t0 is enough, so the limit is 60s inclusive.
    EXPECT_EQ(limiter.admit("127.0.0.1", t0 + 60s), 1u);
    EXPECT_FALSE(limiter.admit("127.0.0.1", t0 + 61s));
    // The second client was last admitted at t0 + 2s, so its period ends right here. The 1 is the
    // first client's attempt at t0 + 61s.
    EXPECT_EQ(limiter.admit("127.0.0.2", t0 + 62s), 1u);
    EXPECT_EQ(limiter.admit("::1", t0 + 62s), 0u);
}

// With room for two addresses, a new one is held back while both places are taken by addresses
// still within their period. It gets in once one of them expires.
TEST(RefusalLogLimiter, RemembersABoundedNumberOfAddresses)
{
    relays::RefusalLogLimiter limiter(60s, 2);
    const auto t0 = relays::RefusalLogLimiter::Clock::time_point{} + 1000s;
    // Only whether the optional is engaged matters here, so a count of 0 passes as true.
    EXPECT_TRUE(limiter.admit("a", t0));
    EXPECT_TRUE(limiter.admit("b", t0 + 1s));
    EXPECT_FALSE(limiter.admit("c", t0 + 2s));  // no room: left out
    EXPECT_EQ(limiter.remembered(), 2u);
    // The 1 is this address's own earlier attempt, which was counted although the address itself
    // was not remembered.
    EXPECT_EQ(limiter.admit("c", t0 + 60s), 1u);  // "a" has expired
    EXPECT_EQ(limiter.remembered(), 2u);
    // Admitted at t0 + 1s, so only 59s have passed. One second later the period is over and the
    // next line expects it to be let through.
    EXPECT_FALSE(limiter.admit("b", t0 + 60s));
    EXPECT_TRUE(limiter.admit("b", t0 + 61s));
    // Many addresses over a long time: only the recent ones are kept.
    for (int i = 0; i < 1000; ++i)
        limiter.admit("n" + std::to_string(i), t0 + 200s + i * 61s);
    // The loop's steps of 61s are longer than the period, so each address has expired when the
    // next arrives. If expired entries were not dropped, the number would exceed the limit or new
    // addresses would find no room.
    EXPECT_LE(limiter.remembered(), 2u);
}

} // namespace

// Feeds the destination rules arbitrary settings and targets. The input is
// "NAME RULES\nNETWORK RULES\nTARGET NAME\n" followed by the port (2 bytes),
// a flags byte and 16 address bytes. Checks that parsing never crashes,
// that every rule parsed reads back the same when written out, and that
// the checks keep their promises: an allowed name is the normalized one and
// a rule names it; an address allowed as a literal is allowed by name too;
// a special-purpose address is allowed only through a network rule; an
// IPv4-mapped address is judged as its IPv4 address; a reason is printable.
#include "relays/core/destination_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using relays::DestinationRules;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void require_printable(const std::string& text)
{
    for (char c : text)
        require(c >= 0x20 && c <= 0x7E);
}

std::string ports_text(const relays::PortRange& ports)
{
    return std::to_string(ports.low) + "-" + std::to_string(ports.high);
}

void check_round_trip(const std::vector<relays::NameRule>& names, const std::vector<relays::NetworkRule>& networks)
{
    for (const relays::NameRule& rule : names) {
        require(relays::normalized_host_name(rule.name) == rule.name);
        std::string error;
        auto again = DestinationRules::parse_names((rule.below ? "*." : "") + rule.name + ":" + ports_text(rule.ports),
                                                   error);
        require(again && again->size() == 1 && (*again)[0].name == rule.name && (*again)[0].below == rule.below &&
                (*again)[0].ports.low == rule.ports.low && (*again)[0].ports.high == rule.ports.high);
    }
    for (const relays::NetworkRule& rule : networks) {
        require(rule.prefix <= (rule.network.v4 ? 32u : 128u));
        std::string address = relays::ip_text(rule.network);
        std::string text = (rule.network.v4 ? address : "[" + address + "]") + "/" + std::to_string(rule.prefix) +
                           ":" + ports_text(rule.ports);
        std::string error;
        auto again = DestinationRules::parse_networks(text, error);
        require(again && again->size() == 1 && (*again)[0].network == rule.network &&
                (*again)[0].prefix == rule.prefix && (*again)[0].ports.low == rule.ports.low &&
                (*again)[0].ports.high == rule.ports.high);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view parts[3];
    for (std::string_view& part : parts) {
        size_t end = input.find('\n');
        part = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    }
    unsigned char tail[19] = {};
    for (size_t i = 0; i < sizeof tail && i < input.size(); ++i)
        tail[i] = static_cast<unsigned char>(input[i]);
    const uint16_t port = static_cast<uint16_t>(tail[0] << 8 | tail[1]);
    const bool v4 = tail[2] & 1;

    std::string error;
    auto names = DestinationRules::parse_names(parts[0], error);
    require(names || !error.empty());
    error.clear();
    auto networks = DestinationRules::parse_networks(parts[1], error);
    require(networks || !error.empty());
    DestinationRules rules(names.value_or(std::vector<relays::NameRule>{}),
                           networks.value_or(std::vector<relays::NetworkRule>{}));
    check_round_trip(rules.names(), rules.networks());

    relays::DestinationCheck by_name = rules.check_name(parts[2], port);
    if (by_name.allowed) {
        require(relays::normalized_host_name(parts[2]) == by_name.name);
        bool named = false;
        for (const relays::NameRule& rule : rules.names())
            named |= rule.ports.contains(port) &&
                     (rule.below ? by_name.name.ends_with("." + rule.name) : by_name.name == rule.name);
        require(named);
    } else {
        require(!by_name.reason.empty());
        require_printable(by_name.reason);
    }

    relays::IpAddress address;
    address.v4 = v4;
    for (size_t i = 0; i < 16; ++i)
        address.bytes[i] = v4 && i >= 4 ? 0 : tail[3 + i];
    relays::DestinationCheck literal = rules.check_address(address, port, false);
    relays::DestinationCheck named = rules.check_address(address, port, true);
    require(!literal.allowed || named.allowed);
    if (!relays::special_purpose(address).empty())
        require(literal.allowed == named.allowed);
    for (const relays::DestinationCheck* check : {&literal, &named}) {
        if (!check->allowed) {
            require(!check->reason.empty());
            require_printable(check->reason);
        }
    }
    require(relays::parse_ip(relays::ip_text(address)).has_value());
    if (v4) {
        // Its IPv4-mapped form is judged the same.
        relays::IpAddress mapped;
        mapped.bytes[10] = mapped.bytes[11] = 0xff;
        for (size_t i = 0; i < 4; ++i)
            mapped.bytes[12 + i] = address.bytes[i];
        require(rules.check_address(mapped, port, false).allowed == literal.allowed);
        require(rules.check_address(mapped, port, true).allowed == named.allowed);
        require(relays::special_purpose(mapped) == relays::special_purpose(address));
    }
    return 0;
}

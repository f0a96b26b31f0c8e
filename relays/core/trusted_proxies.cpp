/*
 * Reads a comma-separated list of addresses and networks, and tells whether a peer's address lies
 * in one of them. Parsing is all or nothing: the first bad entry discards the whole list. A blank
 * list is valid and matches no peer.
 */
#include "relays/core/trusted_proxies.h"

namespace relays {
namespace {

// Returns a view into the caller's text, and strips spaces and tabs but not line breaks.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<TrustedProxies> TrustedProxies::parse(std::string_view text, std::string& error)
{
    TrustedProxies trusted;
    if (trimmed(text).empty())
        return trusted;
    while (true) {
        size_t comma = text.find(',');
        // Without a further comma the length is npos and the entry runs to the end. For "a," the
        // second pass sees empty text and reports an empty entry.
        std::string_view entry = trimmed(text.substr(0, comma));
        if (entry.empty()) {
            error = "an empty entry (two commas in a row, or one at an end)";
            return std::nullopt;
        }
        // One entry is one network rule, which must not name a port: a
        // balancer connects from any port of its address.
        std::optional<std::vector<NetworkRule>> rule = DestinationRules::parse_networks(entry, error);
        if (!rule)
            return std::nullopt;
        const PortRange every;
        if (rule->front().ports.low != every.low || rule->front().ports.high != every.high) {
            error = "\"" + std::string(entry) + "\": a balancer is trusted by its address or network, without a port";
            return std::nullopt;
        }
        trusted.networks_.push_back(rule->front());
        if (comma == std::string_view::npos)
            return trusted;
        text.remove_prefix(comma + 1);
    }
}

bool TrustedProxies::contains(const sockaddr_storage& peer) const
{
    // A peer with no IP address to extract is never trusted.
    std::optional<IpAddress> address = ip_of(peer);
    if (!address)
        return false;
    for (const NetworkRule& network : networks_) {
        if (network.contains(*address))
            return true;
    }
    return false;
}

} // namespace relays

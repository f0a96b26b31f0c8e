#pragma once

#include "relays/core/destination_rules.h"

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relays {

// The load balancers whose PROXY protocol headers are believed: addresses
// and networks ("127.0.0.1, 10.0.0.0/8, ::1, 2001:db8::/32"). Immutable
// once parsed, so the event loops may share one.
class TrustedProxies {
public:
    TrustedProxies() = default;

    // A setting's value: entries separated by commas, blanks around them
    // ignored; empty holds none. Nothing, with `error` naming the bad entry
    // and what is wrong with it, when one is malformed.
    static std::optional<TrustedProxies> parse(std::string_view text, std::string& error);

    bool empty() const { return networks_.empty(); }
    size_t size() const { return networks_.size(); }
    // An IPv4-mapped IPv6 peer (a dual-stack listener) counts as its IPv4
    // address.
    bool contains(const sockaddr_storage& peer) const;

private:
    std::vector<NetworkRule> networks_;
};

} // namespace relays

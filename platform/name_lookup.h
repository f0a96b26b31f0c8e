#pragma once

#include <optional>
#include <string>

namespace platform {

// The first IPv4 address of `host` in dotted form, looked up through the
// system's resolver (a dotted address answers itself); nothing when the name
// has no IPv4 address or the lookup fails. Blocks the caller for the lookup.
// Reentrant.
std::optional<std::string> lookup_ipv4(const std::string& host);

} // namespace platform

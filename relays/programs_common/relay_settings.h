#pragma once

#include "relays/core/relay_service.h"
#include "util/tool_settings.h"

#include <optional>
#include <string>

// What the relay programs take from the tool's settings.
namespace relays::programs {

// The relay server as the last hop of a route: SOCKS5 with the relay login.
// Empty with `error` naming the missing settings (never their values).
std::optional<Hop> relay_server_hop(const util::ToolSettings& settings, std::string& error);

// The same for the green channel: with relay_server_tls=1, over TLS to the
// relay server's TLS port, checked as the settings say (its name, the
// trusted authorities, the pin). Empty with `error` when the TLS settings
// cannot be used.
std::optional<Hop> green_relay_server_hop(const util::ToolSettings& settings, std::string& error);

// The login an endpoint asks of its clients. Empty with `error` when the
// user or password is not configured: an endpoint never runs without one.
std::optional<Login> endpoint_login(const util::GbkString& user, const util::GbkString& password,
                                    const char* setting_prefix, std::string& error);

} // namespace relays::programs

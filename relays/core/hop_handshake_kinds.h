#pragma once

#include "relays/core/hop_handshake.h"

// One maker per proxy kind; make_hop_handshake() picks among them.
namespace relays {

std::unique_ptr<HopHandshake> make_socks4_client(const Hop& hop, const Target& next);
std::unique_ptr<HopHandshake> make_socks5_client(const Hop& hop, const Target& next);
std::unique_ptr<HopHandshake> make_http_connect_client(const Hop& hop, const Target& next);

} // namespace relays

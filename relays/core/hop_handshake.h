#pragma once

#include "relays/core/relay_service.h"
#include "relays/core/socks_reply.h"

#include <memory>
#include <string>
#include <string_view>

namespace relays {

// What one step of a handshake with a proxy on the route decided.
struct HopStep {
    enum class Outcome {
        need_more,    // the proxy's answer is not whole yet; nothing consumed
        send,         // send `output`, then wait for the proxy's answer
        established,  // the tunnel is open; bytes after `consumed` are data
        failed,       // give up; `failure` is what the client is told
    };
    Outcome outcome = Outcome::need_more;
    size_t consumed = 0;
    std::string output;
    SocksReply failure = SocksReply::general_failure;
    std::string reason;  // for the log; never holds a password
};

// The client side of the handshake with one proxy, asking it for a tunnel
// to `next`. A pure state machine over the bytes received: start() gives
// the first message, step() takes the proxy's bytes not yet consumed and
// acts only on whole answers.
class HopHandshake {
public:
    virtual ~HopHandshake() = default;
    virtual HopStep start() = 0;
    virtual HopStep step(std::string_view input) = 0;
};

// SOCKS4 takes an IPv4 address only (`next` must be one: resolve a name
// first); SOCKS5 passes names on, so they resolve at the far end.
std::unique_ptr<HopHandshake> make_hop_handshake(const Hop& hop, const Target& next);

// Standard base64 (RFC 4648) with padding, for the Basic login.
std::string base64_encode(std::string_view bytes);

} // namespace relays

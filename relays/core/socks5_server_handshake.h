#pragma once

#include "relays/core/socks_reply.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace relays {

// What one step of a handshake decided.
struct ServerStep {
    enum class Outcome {
        need_more,  // the next message is not whole yet; nothing consumed
        replied,    // a message was taken; send `output`, then go on
        request,    // the CONNECT request is whole: connect, then reply
        refused,    // send `output` (may be empty), then drop the client
    };
    Outcome outcome = Outcome::need_more;
    size_t consumed = 0;
    std::string output;
    const char* reason = "";  // why a client was refused, for the log
    // What the step made of a login, when it took one: the service counts
    // the wrong ones per client address (a malformed login is no guess).
    enum class Login { none, accepted, wrong };
    Login login = Login::none;
};

// The server side of a SOCKS5 handshake (RFC 1928) with the user name and
// password login (RFC 1929) as its only method. A pure state machine: it
// is given the bytes received so far and acts only on whole messages, so a
// client may send them in any pieces.
class Socks5ServerHandshake {
public:
    // The longest message: a login with a 255-byte name and password.
    static constexpr size_t kLongestMessage = 3 + 255 + 255;

    Socks5ServerHandshake(std::string_view user, std::string_view password);

    // Takes the bytes received and not yet consumed.
    ServerStep step(std::string_view input);

    // The requested target, once step() gave `request`.
    const Target& target() const { return target_; }

private:
    enum class State { greeting, login, request, done };

    ServerStep greeting(std::string_view input);
    ServerStep login(std::string_view input);
    ServerStep request(std::string_view input);

    std::string user_;
    std::string password_;
    State state_ = State::greeting;
    Target target_;
};

// The reply to a CONNECT request with `code` (an IPv4 bound address of
// zeros: clients do not use it).
std::string socks5_reply(SocksReply code);

// Compares two strings in a time that depends neither on their contents nor
// on where they differ, nor on the length of the shorter one while both are
// at most kLongestCompared bytes (RFC 1929's longest name or password): so a
// guess tells nothing of the secret's length either.
constexpr size_t kLongestCompared = 255;
bool equal_in_constant_time(std::string_view a, std::string_view b);

} // namespace relays

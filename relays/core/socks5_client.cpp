/*
 * Speaks the client side of SOCKS5 to a proxy hop, with or without a user name and password.
 * start() sends the greeting; step() then hands the unconsumed bytes to the handler for the
 * current state, going from method choice through an optional login to the reply. A handler moves
 * the state on only when it has accepted its message, so a partial message can be offered again
 * with more bytes. The CONNECT request is sent from two places: after the method choice when no
 * login is wanted, or after an accepted login.
 */
#include "relays/core/hop_handshake_kinds.h"

#include <arpa/inet.h>

namespace relays {
namespace {

constexpr uint8_t kVersion = 0x05;
constexpr uint8_t kMethodNone = 0x00;
constexpr uint8_t kMethodLogin = 0x02;
constexpr uint8_t kNoAcceptableMethod = 0xFF;
constexpr size_t kLongestField = 255;

HopStep failed(SocksReply failure, std::string reason)
{
    return {HopStep::Outcome::failed, 0, {}, failure, std::move(reason)};
}

HopStep send(size_t consumed, std::string output)
{
    return {HopStep::Outcome::send, consumed, std::move(output), SocksReply::succeeded, {}};
}

// The cast matters where char is signed: 0xFF would otherwise become -1 and match none of the
// constants.
uint8_t byte_at(std::string_view input, size_t i)
{
    return static_cast<uint8_t>(input[i]);
}

class Socks5Client final : public HopHandshake {
public:
    Socks5Client(std::optional<Login> login, Target next) : login_(std::move(login)), next_(std::move(next)) {}

    HopStep start() override
    {
        // Each length travels in a single byte, so 255 is the most a field can hold; the later
        // size() casts rely on this check.
        if (login_ && (login_->user.size() > kLongestField || login_->password.size() > kLongestField))
            return failed(SocksReply::general_failure, "SOCKS5 login too long");
        if (next_.host.empty() || next_.host.size() > kLongestField)
            return failed(SocksReply::general_failure, "host name empty or too long for SOCKS5");
        std::string greeting{static_cast<char>(kVersion)};
        // The greeting is 05 01 00 without a login and 05 02 00 02 with one.
        if (login_)
            greeting += {2, static_cast<char>(kMethodNone), static_cast<char>(kMethodLogin)};
        else
            greeting += {1, static_cast<char>(kMethodNone)};
        return send(0, std::move(greeting));
    }

    HopStep step(std::string_view input) override
    {
        switch (state_) {
        case State::method:
            return method(input);
        case State::login:
            return login_status(input);
        case State::reply:
            return reply(input);
        }
        return failed(SocksReply::general_failure, "SOCKS5 handshake already over");
    }

private:
    enum class State { method, login, reply };

    HopStep method(std::string_view input)
    {
        if (input.size() < 2)
            return {};
        if (byte_at(input, 0) != kVersion)
            return failed(SocksReply::general_failure, "SOCKS5 proxy sent a malformed method choice");
        uint8_t chosen = byte_at(input, 1);
        // The proxy may pick this even when a login was offered; the login is then skipped and the
        // request goes out at once.
        if (chosen == kMethodNone) {
            state_ = State::reply;
            return send(2, request());
        }
        // Testing login_ turns away a method that was not offered and keeps the dereferences below
        // valid.
        if (chosen == kMethodLogin && login_) {
            state_ = State::login;
            // A user "bob" with password "xyz" gives 01 03 b o b 03 x y z, nine bytes.
            std::string message{0x01, static_cast<char>(login_->user.size())};
            message += login_->user;
            message += static_cast<char>(login_->password.size());
            message += login_->password;
            return send(2, std::move(message));
        }
        if (chosen == kNoAcceptableMethod)
            return failed(SocksReply::not_allowed, "SOCKS5 proxy accepts none of our login methods");
        return failed(SocksReply::general_failure, "SOCKS5 proxy chose a method we did not offer");
    }

    HopStep login_status(std::string_view input)
    {
        if (input.size() < 2)
            return {};
        // The second byte is the status, and zero alone means accepted.
        if (byte_at(input, 1) != 0x00)
            return failed(SocksReply::not_allowed, "SOCKS5 proxy refused the login");
        state_ = State::reply;
        return send(2, request());
    }

    HopStep reply(std::string_view input)
    {
        // Five bytes, because the fifth holds the name's length when the address is a name, and
        // the full length cannot be known without it.
        if (input.size() < 5)
            return {};
        if (byte_at(input, 0) != kVersion || byte_at(input, 2) != 0x00)
            return failed(SocksReply::general_failure, "SOCKS5 proxy sent a malformed reply");
        // Four header bytes, the address and a two-byte port: 10 for IPv4, 22 for IPv6, and 4 + 1
        // + 11 + 2 = 18 for an 11-byte name.
        size_t length = 0;
        switch (byte_at(input, 3)) {
        case 0x01:
            length = 4 + 4 + 2;
            break;
        case 0x04:
            length = 4 + 16 + 2;
            break;
        case 0x03:
            length = 4 + 1 + byte_at(input, 4) + 2;
            break;
        default:
            return failed(SocksReply::general_failure, "SOCKS5 proxy sent an unknown address type");
        }
        // A refusal is reported before the rest of the reply is there, so a proxy that cuts its
        // reply short after five bytes still gets its reason through.
        uint8_t code = byte_at(input, 1);
        if (code != 0x00) {
            // The proxy's reason is passed on to our own client unchanged
            // when it is one that SOCKS5 defines.
            SocksReply reason = code <= static_cast<uint8_t>(SocksReply::address_type_not_supported)
                                    ? static_cast<SocksReply>(code)
                                    : SocksReply::general_failure;
            return failed(reason, std::string("SOCKS5 proxy could not connect: ") + reply_text(reason));
        }
        if (input.size() < length)
            return {};
        // The bound address is not used but must be consumed, or its bytes would be taken for the
        // start of the tunnelled stream.
        return {HopStep::Outcome::established, length, {}, SocksReply::succeeded, {}};
    }

    // Builds the CONNECT request. A host whose kind says address but which does not parse as one
    // falls through to the name form, leaving the proxy to resolve it. start() has already limited
    // the host to 255 bytes, so its length fits the one-byte field.
    std::string request() const
    {
        std::string message{static_cast<char>(kVersion), 0x01, 0x00};
        unsigned char address[16];
        if (next_.kind == Target::Kind::ipv4 && ::inet_pton(AF_INET, next_.host.c_str(), address) == 1) {
            message += 0x01;
            message.append(reinterpret_cast<const char*>(address), 4);
        } else if (next_.kind == Target::Kind::ipv6 && ::inet_pton(AF_INET6, next_.host.c_str(), address) == 1) {
            message += 0x04;
            message.append(reinterpret_cast<const char*>(address), 16);
        } else {
            message += 0x03;
            message += static_cast<char>(next_.host.size());
            message += next_.host;
        }
        message += static_cast<char>(next_.port >> 8);
        message += static_cast<char>(next_.port & 0xFF);
        return message;
    }

    std::optional<Login> login_;
    Target next_;
    State state_ = State::method;
};

} // namespace

std::unique_ptr<HopHandshake> make_socks5_client(const Hop& hop, const Target& next)
{
    return std::make_unique<Socks5Client>(hop.login, next);
}

} // namespace relays

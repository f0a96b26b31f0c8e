/*
 * Speaks the client side of SOCKS4 to a proxy hop, asking it to connect to the next target.
 * start() builds the whole request in one message, and step() judges the proxy's fixed-length
 * reply once all of it has arrived. A failure carries both a SocksReply and a text reason. Neither
 * method changes the object, so the bytes passed in are all that step() depends on.
 */
#include "relays/core/hop_handshake_kinds.h"

#include <arpa/inet.h>

namespace relays {
namespace {

constexpr uint8_t kVersion = 0x04;
constexpr uint8_t kCommandConnect = 0x01;
constexpr uint8_t kGranted = 90;
constexpr size_t kReplyLength = 8;
constexpr size_t kLongestUserId = 255;

class Socks4Client final : public HopHandshake {
public:
    Socks4Client(std::string user_id, Target next) : user_id_(std::move(user_id)), next_(std::move(next)) {}

    HopStep start() override
    {
        // Shared by both refusals below: a bad user id keeps general_failure, a target that is not
        // IPv4 replaces it.
        HopStep failed{HopStep::Outcome::failed, 0, {}, SocksReply::general_failure, {}};
        in_addr address{};
        if (next_.kind != Target::Kind::ipv4 || ::inet_pton(AF_INET, next_.host.c_str(), &address) != 1) {
            failed.failure = SocksReply::address_type_not_supported;
            failed.reason = "SOCKS4 reaches IPv4 addresses only";
            return failed;
        }
        // A zero byte ends the user id on the wire, so one inside it would cut it short and leave
        // stray bytes after the request.
        if (user_id_.size() > kLongestUserId || user_id_.find('\0') != std::string::npos) {
            failed.reason = "SOCKS4 user id unusable";
            return failed;
        }
        std::string request;
        request += static_cast<char>(kVersion);
        request += static_cast<char>(kCommandConnect);
        // The port goes high byte first: 1080 is 0x0438, sent as 04 38.
        request += static_cast<char>(next_.port >> 8);
        request += static_cast<char>(next_.port & 0xFF);
        // inet_pton() left the address in network order, so its four bytes are copied as they
        // stand.
        request.append(reinterpret_cast<const char*>(&address), 4);
        request += user_id_;
        request += '\0';
        return {HopStep::Outcome::send, 0, std::move(request), SocksReply::succeeded, {}};
    }

    HopStep step(std::string_view input) override
    {
        // Nothing is judged before all eight bytes are there, not even a wrong first byte.
        if (input.size() < kReplyLength)
            return {};
        HopStep result{HopStep::Outcome::failed, 0, {}, SocksReply::general_failure, {}};
        if (static_cast<uint8_t>(input[0]) != 0x00) {
            result.reason = "SOCKS4 proxy sent a malformed reply";
            return result;
        }
        uint8_t code = static_cast<uint8_t>(input[1]);
        if (code != kGranted) {
            result.failure = SocksReply::connection_refused;
            result.reason = "SOCKS4 proxy rejected the request (code " + std::to_string(code) + ")";
            return result;
        }
        // Just the reply is consumed; bytes after it already belong to the tunnelled stream.
        return {HopStep::Outcome::established, kReplyLength, {}, SocksReply::succeeded, {}};
    }

private:
    std::string user_id_;
    Target next_;
};

} // namespace

std::unique_ptr<HopHandshake> make_socks4_client(const Hop& hop, const Target& next)
{
    // Without a login the user id is empty, and the request ends in its zero byte alone.
    return std::make_unique<Socks4Client>(hop.login ? hop.login->user : std::string(), next);
}

} // namespace relays

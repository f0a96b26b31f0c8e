/*
 * Runs the server side of a SOCKS5 handshake: greeting, login, then CONNECT request. step() hands
 * the unconsumed input to the handler for the current state, which asks for more, refuses, or
 * consumes exactly one message and moves on. The caller must drop the consumed bytes before
 * calling again, since each handler expects its message at the start of the input. The target is
 * filled in while the request is parsed and is meaningful only once that step gives its request
 * outcome. After that, further input is refused.
 */
#include "relays/core/socks5_server_handshake.h"

#include <arpa/inet.h>

namespace relays {
namespace {

constexpr uint8_t kVersion = 0x05;
constexpr uint8_t kLoginVersion = 0x01;
constexpr uint8_t kMethodLogin = 0x02;
constexpr uint8_t kNoAcceptableMethod = 0xFF;
constexpr uint8_t kCommandConnect = 0x01;
constexpr uint8_t kAddressIpv4 = 0x01;
constexpr uint8_t kAddressDomain = 0x03;
constexpr uint8_t kAddressIpv6 = 0x04;

uint8_t byte_at(std::string_view input, size_t i)
{
    return static_cast<uint8_t>(input[i]);
}

// Consumes nothing: the client is dropped after the output, so what is left of its input no longer
// matters.
ServerStep refuse(std::string output, const char* reason)
{
    return {ServerStep::Outcome::refused, 0, std::move(output), reason};
}

std::string two_bytes(uint8_t a, uint8_t b)
{
    return std::string{static_cast<char>(a), static_cast<char>(b)};
}

} // namespace

bool equal_in_constant_time(std::string_view a, std::string_view b)
{
    // The same number of bytes is visited whatever the contents, and at
    // least kLongestCompared: a short guess takes as long as a long one.
    size_t longest = a.size() > b.size() ? a.size() : b.size();
    if (longest < kLongestCompared)
        longest = kLongestCompared;
    // Starts at 1 when the lengths differ, because missing bytes are read as zero below: "ab" and
    // "ab" followed by a zero byte would otherwise compare equal.
    unsigned difference = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < longest; ++i) {
        uint8_t x = i < a.size() ? static_cast<uint8_t>(a[i]) : 0;
        uint8_t y = i < b.size() ? static_cast<uint8_t>(b[i]) : 0;
        difference |= static_cast<unsigned>(x ^ y);
        // The compiler is told nothing of the value between bytes, so it
        // cannot end the loop once a difference is found.
        __asm__ volatile("" : "+r"(difference));
    }
    return difference == 0;
}

std::string socks5_reply(SocksReply code)
{
    // Version, code, reserved byte, address type, four address bytes and two port bytes; those not
    // set below stay zero.
    std::string reply(10, '\0');
    reply[0] = static_cast<char>(kVersion);
    reply[1] = static_cast<char>(code);
    reply[3] = static_cast<char>(kAddressIpv4);
    return reply;
}

// Both are copied, so the views need not outlive the constructor.
Socks5ServerHandshake::Socks5ServerHandshake(std::string_view user, std::string_view password)
    : user_(user), password_(password)
{
}

ServerStep Socks5ServerHandshake::step(std::string_view input)
{
    switch (state_) {
    case State::greeting:
        return greeting(input);
    case State::login:
        return login(input);
    case State::request:
        return request(input);
    case State::done:
        break;
    }
    return refuse({}, "data after the request");
}

ServerStep Socks5ServerHandshake::greeting(std::string_view input)
{
    // A wrong version is refused on the first byte, without waiting for a second, and without an
    // answer, as the client is not speaking SOCKS5.
    if (input.size() >= 1 && byte_at(input, 0) != kVersion)
        return refuse({}, "not SOCKS5");
    if (input.size() < 2)
        return {};
    size_t methods = byte_at(input, 1);
    if (methods == 0)
        return refuse(two_bytes(kVersion, kNoAcceptableMethod), "greeting without methods");
    if (input.size() < 2 + methods)
        return {};
    // The position in the list does not matter: 05 02 00 02 offers the login second, is accepted,
    // and consumes 2 + 2 = 4 bytes.
    bool offers_login = false;
    for (size_t i = 0; i < methods; ++i)
        offers_login |= byte_at(input, 2 + i) == kMethodLogin;
    if (!offers_login)
        return refuse(two_bytes(kVersion, kNoAcceptableMethod), "no acceptable method");
    state_ = State::login;
    return {ServerStep::Outcome::replied, 2 + methods, two_bytes(kVersion, kMethodLogin), ""};
}

ServerStep Socks5ServerHandshake::login(std::string_view input)
{
    if (input.size() >= 1 && byte_at(input, 0) != kLoginVersion)
        return refuse(two_bytes(kLoginVersion, 0x01), "bad login version");
    if (input.size() < 2)
        return {};
    // The message is version, name length, name, password length, password. A 3-byte name puts the
    // password length at offset 5, and a 4-byte password then makes 3 + 3 + 4 = 10 bytes in all.
    size_t user_length = byte_at(input, 1);
    // The 3 covers the password length byte, which is read next and lies just after the name.
    if (input.size() < 3 + user_length)
        return {};
    size_t password_length = byte_at(input, 2 + user_length);
    size_t length = 3 + user_length + password_length;
    if (input.size() < length)
        return {};
    std::string_view user = input.substr(2, user_length);
    std::string_view password = input.substr(3 + user_length, password_length);
    // Both compared every time, so the time taken tells nothing either.
    bool user_ok = equal_in_constant_time(user, user_);
    bool password_ok = equal_in_constant_time(password, password_);
    // A wrong name and a wrong password give the same answer, so the client cannot learn which one
    // failed. The step is marked wrong so that it can be counted as a guess, unlike the malformed
    // login above.
    if (!(user_ok && password_ok)) {
        ServerStep wrong = refuse(two_bytes(kLoginVersion, 0x01), "wrong login");
        wrong.login = ServerStep::Login::wrong;
        return wrong;
    }
    state_ = State::request;
    return {ServerStep::Outcome::replied, length, two_bytes(kLoginVersion, 0x00), "", ServerStep::Login::accepted};
}

ServerStep Socks5ServerHandshake::request(std::string_view input)
{
    // The version and reserved byte are checked as soon as they are there, so a bad request is
    // refused without waiting for the rest.
    if (input.size() >= 1 && byte_at(input, 0) != kVersion)
        return refuse(socks5_reply(SocksReply::general_failure), "bad request version");
    if (input.size() >= 3 && byte_at(input, 2) != 0x00)
        return refuse(socks5_reply(SocksReply::general_failure), "reserved byte set");
    // The fifth byte is needed before the switch, which reads it as the length of a host name.
    if (input.size() < 5)
        return {};
    uint8_t type = byte_at(input, 3);
    size_t address_length = 0;
    size_t address_offset = 4;
    switch (type) {
    case kAddressIpv4:
        address_length = 4;
        break;
    case kAddressIpv6:
        address_length = 16;
        break;
    case kAddressDomain:
        address_length = byte_at(input, 4);
        address_offset = 5;
        if (address_length == 0)
            return refuse(socks5_reply(SocksReply::general_failure), "empty host name");
        break;
    default:
        return refuse(socks5_reply(SocksReply::address_type_not_supported), "unknown address type");
    }
    // The last 2 is the port: an 11-byte name gives 5 + 11 + 2 = 18, an IPv4 address 4 + 4 + 2 =
    // 10.
    size_t length = address_offset + address_length + 2;
    if (input.size() < length)
        return {};
    // Judged after the whole request is in, so an unknown address type is reported ahead of an
    // unsupported command.
    if (byte_at(input, 1) != kCommandConnect)
        return refuse(socks5_reply(SocksReply::command_not_supported), "command other than CONNECT");

    std::string_view address = input.substr(address_offset, address_length);
    // The bytes widen to int before the shift, so none of the high byte is lost: 01 BB gives 443.
    target_.port = static_cast<uint16_t>(byte_at(input, length - 2) << 8 | byte_at(input, length - 1));
    char text[INET6_ADDRSTRLEN] = {};
    if (type == kAddressIpv4) {
        target_.kind = Target::Kind::ipv4;
        ::inet_ntop(AF_INET, address.data(), text, sizeof text);
        target_.host = text;
    } else if (type == kAddressIpv6) {
        target_.kind = Target::Kind::ipv6;
        ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
        target_.host = text;
    } else {
        // The name is later used as a C string, which would end at a zero byte and stand for a
        // different host.
        if (address.find('\0') != std::string_view::npos)
            return refuse(socks5_reply(SocksReply::general_failure), "host name holds a zero byte");
        target_.kind = Target::Kind::domain;
        target_.host = std::string(address);
    }
    // Set last, so a request that is incomplete or refused leaves the state as it was.
    state_ = State::done;
    return {ServerStep::Outcome::request, length, {}, ""};
}

} // namespace relays

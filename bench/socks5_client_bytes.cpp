/*
 * Builds the whole client side of a SOCKS5 handshake as one string and later measures the proxy's
 * answers to it. The request is sent without waiting for replies, so the reader walks the method
 * choice, the login status and the CONNECT reply in one buffer. It keeps no state: the caller
 * passes everything received so far from its start each time, with the same login choice that
 * shaped the request.
 */
#include "socks5_client_bytes.h"

namespace relaybench {
namespace {

constexpr unsigned char kVersion = 5;
constexpr unsigned char kNoLogin = 0;
constexpr unsigned char kUserPasswordLogin = 2;
constexpr unsigned char kConnect = 1;
constexpr unsigned char kIpv4 = 1;
constexpr unsigned char kName = 3;
constexpr unsigned char kIpv6 = 4;

// Goes through unsigned char so that a byte such as 0xff compares and prints as 255, not as a
// negative number.
unsigned char byte_at(std::string_view text, size_t index)
{
    return static_cast<unsigned char>(text[index]);
}

} // namespace

std::string socks5_request_bytes(const Socks5Proxy& proxy, uint16_t target_port)
{
    std::string bytes;
    bytes += static_cast<char>(kVersion);
    bytes += static_cast<char>(1);
    bytes += static_cast<char>(proxy.with_login() ? kUserPasswordLogin : kNoLogin);
    if (proxy.with_login()) {
        // RFC 1929: version 1, then each field after its length.
        bytes += static_cast<char>(1);
        // Each length is a single byte, so the user and the password may hold at most 255 bytes
        // each.
        bytes += static_cast<char>(proxy.user.size());
        bytes += proxy.user;
        bytes += static_cast<char>(proxy.password.size());
        bytes += proxy.password;
    }
    // The port goes out high byte first: 8080 is 0x1f90, sent as 0x1f then 0x90.
    const char connect[] = {static_cast<char>(kVersion), static_cast<char>(kConnect), 0, static_cast<char>(kIpv4),
                            127, 0, 0, 1, static_cast<char>(target_port >> 8), static_cast<char>(target_port & 0xff)};
    bytes.append(connect, sizeof connect);
    return bytes;
}

std::optional<size_t> socks5_answers_length(std::string_view received, bool with_login, std::string& error)
{
    // The method choice.
    if (received.size() < 2)
        return std::nullopt;
    const unsigned char wanted = with_login ? kUserPasswordLogin : kNoLogin;
    if (byte_at(received, 0) != kVersion || byte_at(received, 1) != wanted) {
        error = "proxy refused the login method (answer " + std::to_string(byte_at(received, 1)) + ")";
        return std::nullopt;
    }
    size_t at = 2;
    if (with_login) {
        if (received.size() < at + 2)
            return std::nullopt;
        if (byte_at(received, at + 1) != 0) {
            error = "proxy refused the login (status " + std::to_string(byte_at(received, at + 1)) + ")";
            return std::nullopt;
        }
        at += 2;
    }
    // The CONNECT reply: version, reply code, reserved, the bound address
    // of its type, a port.
    if (received.size() < at + 5)
        return std::nullopt;
    if (byte_at(received, at + 1) != 0) {
        error = "proxy refused the CONNECT (reply " + std::to_string(byte_at(received, at + 1)) + ")";
        return std::nullopt;
    }
    size_t address = 0;
    switch (byte_at(received, at + 3)) {
    case kIpv4:
        address = 4;
        break;
    case kIpv6:
        address = 16;
        break;
    case kName:
        // A name carries its own length byte, hence the 1; this is why five bytes of the reply are
        // required above.
        address = 1 + byte_at(received, at + 4);
        break;
    default:
        error = "proxy answered with an unknown address type";
        return std::nullopt;
    }
    // With no login and an IPv4 address this is 2 + 4 + 4 + 2 = 12 bytes, with a login 14.
    const size_t total = at + 4 + address + 2;
    if (received.size() < total)
        return std::nullopt;
    return total;
}

} // namespace relaybench

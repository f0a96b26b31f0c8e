/*
 * Asks an HTTP proxy for a tunnel with a CONNECT request and judges the answer. start() checks the
 * host and the login, then builds the whole request; step() waits for the blank line that ends the
 * response head and turns the status code into an open tunnel or a failure for the client. Only
 * the login and the target are kept between calls, so a partial head is searched again from its
 * beginning when more bytes arrive.
 */
#include "relays/core/hop_handshake_kinds.h"

namespace relays {
namespace {

// A proxy's response head longer than this is refused.
constexpr size_t kLongestHead = 16 * 1024;

HopStep failed(SocksReply failure, std::string reason)
{
    return {HopStep::Outcome::failed, 0, {}, failure, std::move(reason)};
}

// A host name that cannot change the request it is written into.
bool usable_in_request(std::string_view host)
{
    if (host.empty() || host.size() > 255)
        return false;
    for (char c : host) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test for control
        // characters. That test covers space, CR and LF, which could end the request line early or
        // add a header.
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '/' || c == '@')
            return false;
    }
    return true;
}

// The failure a client is told for a proxy's status code.
SocksReply reply_for_status(int status)
{
    switch (status) {
    case 401:
    case 403:
    case 407:
        return SocksReply::not_allowed;
    case 502:
        return SocksReply::host_unreachable;
    case 504:
        return SocksReply::ttl_expired;
    default:
        return SocksReply::general_failure;
    }
}

// The status code of "HTTP/1.x NNN ...", or -1 when the line is not that.
int status_code(std::string_view head)
{
    // "HTTP/1.1 200" is exactly 12 characters: the minor version at 7, a space at 8, the code at 9
    // to 11. The length is tested first so that these indexes exist.
    if (head.size() < 12 || head.substr(0, 7) != "HTTP/1." || head[7] < '0' || head[7] > '9' || head[8] != ' ')
        return -1;
    int code = 0;
    for (size_t i = 9; i < 12; ++i) {
        if (head[i] < '0' || head[i] > '9')
            return -1;
        code = code * 10 + (head[i] - '0');
    }
    // Refuses a fourth digit, as in "HTTP/1.1 2000", but accepts a line that ends right after the
    // code.
    if (head.size() > 12 && head[12] != ' ' && head[12] != '\r')
        return -1;
    return code;
}

class HttpConnectClient final : public HopHandshake {
public:
    HttpConnectClient(std::optional<Login> login, Target next) : login_(std::move(login)), next_(std::move(next)) {}

    HopStep start() override
    {
        if (!usable_in_request(next_.host))
            return failed(SocksReply::general_failure, "host name not usable in an HTTP request");
        // Basic login text is split at its first colon: user "a:b" with password "c" would be read
        // as user "a" with password "b:c".
        if (login_ && login_->user.find(':') != std::string::npos)
            return failed(SocksReply::general_failure, "HTTP proxy user name holds ':'");
        std::string authority = target_text(next_);
        std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
        if (login_)
            request += "Proxy-Authorization: Basic " + base64_encode(login_->user + ":" + login_->password) + "\r\n";
        request += "\r\n";
        return {HopStep::Outcome::send, 0, std::move(request), SocksReply::succeeded, {}};
    }

    HopStep step(std::string_view input) override
    {
        size_t end = input.find("\r\n\r\n");
        // end + 4 is the head's length with its blank line, so a head of exactly 16384 bytes still
        // passes. Without a blank line, 16384 bytes are already too many, since the head needs at
        // least one more.
        if (end == std::string_view::npos || end + 4 > kLongestHead) {
            if (input.size() >= kLongestHead)
                return failed(SocksReply::general_failure, "HTTP proxy's response head too long");
            return {};
        }
        // The two extra bytes keep the CR LF of the last line, so a response without headers or
        // reason text still shows status_code() a '\r' after the code.
        int status = status_code(input.substr(0, end + 2));
        if (status < 0)
            return failed(SocksReply::general_failure, "HTTP proxy sent a malformed response");
        // 407 is the standard answer; some proxies (tinyproxy) send 401.
        if (status == 407 || status == 401)
            return failed(SocksReply::not_allowed, "HTTP proxy refused the login (" + std::to_string(status) + ")");
        if (status != 200)
            return failed(reply_for_status(status), "HTTP proxy answered " + std::to_string(status));
        return {HopStep::Outcome::established, end + 4, {}, SocksReply::succeeded, {}};
    }

private:
    std::optional<Login> login_;
    Target next_;
};

} // namespace

std::unique_ptr<HopHandshake> make_http_connect_client(const Hop& hop, const Target& next)
{
    return std::make_unique<HttpConnectClient>(hop.login, next);
}

} // namespace relays

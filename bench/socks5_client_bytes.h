#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The client's side of a SOCKS5 handshake to an IPv4 target, as bytes, for
// the benchmark's clients (blocking and event driven alike).
namespace relaybench {

// A SOCKS5 proxy on `host` (an IPv4 address, 127.0.0.1 unless given);
// with a user, it is offered the user name and password login only,
// without one no login at all.
struct Socks5Proxy {
    uint16_t port = 0;
    std::string user;
    std::string password;
    std::string host = "127.0.0.1";

    bool with_login() const { return !user.empty(); }
};

// The greeting, the login (when the proxy has one) and a CONNECT to
// 127.0.0.1:`target_port`, back to back.
std::string socks5_request_bytes(const Socks5Proxy& proxy, uint16_t target_port);

// Reads the proxy's answers to those requests from the start of
// `received`: the whole length of the answers once they are complete and
// say yes, nothing while more is needed. A refusal sets `error`.
std::optional<size_t> socks5_answers_length(std::string_view received, bool with_login, std::string& error);

} // namespace relaybench

#pragma once

#include "platform/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

// A blocking TCP client for the relay tests, with a time limit on every
// receive so a silent peer fails the test instead of hanging it.
class TestSocket {
public:
    static std::optional<TestSocket> connect(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The same from the loopback address `source` (e.g. "127.0.0.2"): the
    // socket is bound to it before it connects to 127.0.0.1 (empty: not
    // bound, as connect()).
    static std::optional<TestSocket> connect_from(const std::string& source, uint16_t port,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

    bool send(std::string_view bytes);
    // Up to `count` bytes; fewer at end of stream or on time-out.
    std::string receive(size_t count);
    // Everything until the peer ends the stream (or the time-out).
    std::string receive_all();
    // True when the peer ends the stream (or resets it) within the time-out.
    bool ended();
    // True when the peer ends the stream in order (not a reset) within the
    // time-out.
    bool ended_in_order();
    void shutdown_sending();
    int fd() const { return fd_.get(); }

private:
    explicit TestSocket(platform::UniqueFd fd) : fd_(std::move(fd)) {}
    platform::UniqueFd fd_;
};

// What a SOCKS5 server answered at each stage; -1 where it did not get
// that far (the stream ended or stayed silent).
struct Socks5Answers {
    int method = -1;
    int login_status = -1;
    int reply = -1;
};

// The greeting (offering the user name and password login only), the
// login and a CONNECT to `host` (a name) and `port`.
Socks5Answers socks5_connect(TestSocket& socket, const std::string& user, const std::string& password,
                             const std::string& host, uint16_t port);

// The same with the target as an address of its own type (ATYP 1 for
// IPv4, 4 for IPv6) when `host` is an address literal, as a name otherwise.
Socks5Answers socks5_connect_typed(TestSocket& socket, const std::string& user, const std::string& password,
                                   const std::string& host, uint16_t port);

// The bytes of a whole SOCKS5 handshake as socks5_connect() sends them.
std::string socks5_handshake_bytes(const std::string& user, const std::string& password, const std::string& host,
                                   uint16_t port);

// "GET <path>" over HTTP/1.1 closing the connection after the answer.
std::string http_get(const std::string& path);

// The number of open descriptors of process `pid`.
size_t open_descriptors(int pid);

} // namespace testsupport

/*
 * Opens blocking TCP connections, directly or through a SOCKS5 proxy, and times a download whose
 * every byte is compared with the test pattern. A download first gets its connection, with the
 * proxy handshake already finished, then sends the wanted length and reads until the peer ends the
 * stream. Failures travel as an empty result with a text in the caller's `error`; the descriptor
 * closes itself on each of those returns.
 */
#include "plain_download.h"

#include "pattern_block.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <vector>

namespace relaybench {
namespace {

// Limits each single send or receive, not a whole download.
constexpr int kTimeoutSeconds = 30;
// Serves as both the receive buffer's size and the pattern's span, so one receive can never be
// longer than the pattern bytes it is compared with.
constexpr size_t kReadSpan = 1 << 20;

// Repeats because send may take only part of the bytes. On failure errno is still that of send,
// for the caller's system_error().
bool send_all(int fd, const std::string& bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        at += static_cast<size_t>(sent);
    }
    return true;
}

std::string system_error(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

platform::UniqueFd open_connection(uint16_t target_port, const std::optional<Socks5Proxy>& proxy, std::string& error)
{
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = system_error("socket");
        return {};
    }
    // Set before connect, which on Linux also obeys the send time-out.
    const timeval limit{kTimeoutSeconds, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(proxy ? proxy->port : target_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Replaces the loopback address set above. Only numeric IPv4 is accepted; no name is looked
    // up.
    if (proxy && ::inet_pton(AF_INET, proxy->host.c_str(), &address.sin_addr) != 1) {
        error = "not an IPv4 address: " + proxy->host;
        return {};
    }
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = system_error("connect");
        return {};
    }
    if (!proxy)
        return fd;
    // One step at a time: some servers take no request before they have
    // answered the one before.
    const std::string request = socks5_request_bytes(*proxy, target_port);
    const size_t greeting = 3;
    // Two version and length bytes, the user, another length byte and the password: 11 and 18
    // characters give 32, so the steps end at 3 and 35. Without a login this is 0 and the second
    // step equals the first, which the loop skips.
    const size_t login = proxy->with_login() ? 3 + proxy->user.size() + proxy->password.size() : 0;
    const size_t steps[] = {greeting, greeting + login, request.size()};
    std::string answers;
    size_t sent = 0;
    for (size_t step : steps) {
        if (step == sent)
            continue;
        if (!send_all(fd.get(), request.substr(sent, step - sent))) {
            error = system_error("send to proxy");
            return {};
        }
        sent = step;
        // Total answer bytes expected so far: 2 for the method choice, 2 more for the login
        // result. 0 marks the CONNECT answer, whose length is known only from its content.
        const size_t wanted = step == greeting ? 2 : step == greeting + login ? 4 : 0;
        while (wanted == 0 || answers.size() < wanted) {
            if (wanted == 0) {
                std::optional<size_t> whole = socks5_answers_length(answers, proxy->with_login(), error);
                // Text in `error` tells a refusal; an empty result alone means that more bytes are
                // needed.
                if (!error.empty())
                    return {};
                if (whole && *whole == answers.size())
                    break;
                if (whole) {
                    error = "proxy sent bytes before the stream began";
                    return {};
                }
            }
            char byte = 0;
            // Reading single bytes leaves everything after the handshake in the socket for the
            // caller.
            const ssize_t got = ::recv(fd.get(), &byte, 1, 0);
            if (got <= 0) {
                error = got == 0 ? "proxy closed the connection in the handshake" : system_error("proxy answer");
                return {};
            }
            answers += byte;
        }
        // Reports a refused method or login before the next step is sent.
        if (wanted != 0) {
            socks5_answers_length(answers, proxy->with_login(), error);
            if (!error.empty())
                return {};
        }
    }
    return fd;
}

std::optional<double> timed_pattern_download(uint16_t source_port, const std::optional<Socks5Proxy>& proxy,
                                             uint64_t size, std::string& error)
{
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    platform::UniqueFd fd = open_connection(source_port, proxy, error);
    if (!fd)
        return std::nullopt;
    std::string request(8, '\0');
    // Highest byte first: 256 MiB is 0x10000000, so byte 4 (shift 24) is 0x10 and the others are
    // 0.
    for (int i = 0; i < 8; ++i)
        request[static_cast<size_t>(i)] = static_cast<char>(size >> (56 - 8 * i));
    if (!send_all(fd.get(), request)) {
        error = system_error("send request");
        return std::nullopt;
    }
    const PatternBlock pattern(kReadSpan);
    std::vector<char> buffer(kReadSpan);
    uint64_t offset = 0;
    for (;;) {
        const ssize_t got = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
        if (got < 0) {
            error = system_error("receive");
            return std::nullopt;
        }
        if (got == 0)
            break;
        // The length is checked first, so surplus bytes fail even if they continue the pattern.
        // The reported offset is where this chunk starts, not the exact wrong byte.
        if (offset + static_cast<uint64_t>(got) > size ||
            std::memcmp(buffer.data(), pattern.at(offset), static_cast<size_t>(got)) != 0) {
            error = "wrong bytes at offset " + std::to_string(offset);
            return std::nullopt;
        }
        offset += static_cast<uint64_t>(got);
    }
    // Surplus was refused in the loop, so a difference here means the stream ended early.
    if (offset != size) {
        error = "stream ended after " + std::to_string(offset) + " of " + std::to_string(size) + " bytes";
        return std::nullopt;
    }
    return std::chrono::duration<double>(Clock::now() - started).count();
}

} // namespace relaybench

/*
 * Gives tests a blocking TCP client with timeouts, the client side of a SOCKS5 handshake, a plain
 * HTTP request and a count of open descriptors. A test connects a socket, runs a handshake on it
 * and then uses the same socket for the relayed data. The handshake is built as one byte string
 * and sent in three parts, each after the answer to the one before, and it stops at the first
 * answer that is missing or negative.
 */
#include "socks_test_client.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace testsupport {

std::optional<TestSocket> TestSocket::connect(uint16_t port, std::chrono::milliseconds timeout)
{
    return connect_from({}, port, timeout);
}

std::optional<TestSocket> TestSocket::connect_from(const std::string& source, uint16_t port,
                                                   std::chrono::milliseconds timeout)
{
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return std::nullopt;
    // Splits the timeout into seconds and microseconds: 1500 ms becomes 1 and 500000. It limits
    // each blocking call on its own, not a whole exchange, and zero would mean no limit.
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (!source.empty()) {
        // The port is left for connect() to pick, as it would unbound.
        int one = 1;
        ::setsockopt(fd.get(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
            ::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
            return std::nullopt;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return std::nullopt;
    return TestSocket(std::move(fd));
}

bool TestSocket::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
        // an error here instead of a SIGPIPE that would end the test process.
        ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Returns fewer bytes when the peer closes, an error occurs or the timeout passes, so callers
// check the size.
std::string TestSocket::receive(size_t count)
{
    std::string out;
    char buffer[65536];
    while (out.size() < count) {
        // Asks for no more than is still missing, so bytes after the wanted ones stay in the
        // socket for the next read.
        size_t want = count - out.size() < sizeof buffer ? count - out.size() : sizeof buffer;
        ssize_t got = ::recv(fd_.get(), buffer, want, 0);
        if (got <= 0)
            break;
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

// Close, error and timeout all end it alike, so the content has to show whether the answer was
// complete.
std::string TestSocket::receive_all()
{
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

// Discards data still on its way, then counts both an orderly close and a reset as an end. A
// timeout is not one: the connection is still open.
bool TestSocket::ended()
{
    char buffer[256];
    for (;;) {
        ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        if (got == 0)
            return true;
        if (got < 0)
            return errno == ECONNRESET;
    }
}

// Stricter than ended(): a reset counts as a failure here.
bool TestSocket::ended_in_order()
{
    char buffer[256];
    for (;;) {
        ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        if (got <= 0)
            return got == 0;
    }
}

void TestSocket::shutdown_sending()
{
    ::shutdown(fd_.get(), SHUT_WR);
}

// Lengths are single bytes, so user, password and host can have up to 255 each. The host is sent
// as a name, even if it is a numeric address.
std::string socks5_handshake_bytes(const std::string& user, const std::string& password, const std::string& host,
                                   uint16_t port)
{
    std::string bytes{5, 1, 2};
    bytes += {1, static_cast<char>(user.size())};
    bytes += user;
    bytes += static_cast<char>(password.size());
    bytes += password;
    bytes += {5, 1, 0, 3, static_cast<char>(host.size())};
    bytes += host;
    bytes += {static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
    return bytes;
}

namespace {

// Cuts the bytes at fixed places: 3 of greeting, then the login, then the request. Fields of
// answers for steps not reached keep their initial values.
Socks5Answers run_handshake(TestSocket& socket, const std::string& user, const std::string& password,
                            const std::string& all)
{
    Socks5Answers answers;
    // Version and two length bytes plus the strings: "user" and "secret" give 3 + 4 + 6 = 13.
    size_t login_length = 3 + user.size() + password.size();
    if (!socket.send(all.substr(0, 3)))
        return answers;
    std::string method = socket.receive(2);
    if (method.size() < 2)
        return answers;
    answers.method = static_cast<uint8_t>(method[1]);
    if (answers.method != 2 || !socket.send(all.substr(3, login_length)))
        return answers;
    std::string status = socket.receive(2);
    if (status.size() < 2)
        return answers;
    answers.login_status = static_cast<uint8_t>(status[1]);
    if (answers.login_status != 0 || !socket.send(all.substr(3 + login_length)))
        return answers;
    // Ten bytes are a reply that carries an IPv4 address; the code is the second.
    std::string reply = socket.receive(10);
    if (reply.size() == 10)
        answers.reply = static_cast<uint8_t>(reply[1]);
    return answers;
}

} // namespace

Socks5Answers socks5_connect(TestSocket& socket, const std::string& user, const std::string& password,
                             const std::string& host, uint16_t port)
{
    return run_handshake(socket, user, password, socks5_handshake_bytes(user, password, host, port));
}

// Sends a numeric host as 4 or 16 address bytes and falls back to the name form for others.
Socks5Answers socks5_connect_typed(TestSocket& socket, const std::string& user, const std::string& password,
                                   const std::string& host, uint16_t port)
{
    unsigned char address[16];
    std::string request;
    if (::inet_pton(AF_INET, host.c_str(), address) == 1)
        request = std::string{5, 1, 0, 1} + std::string(reinterpret_cast<char*>(address), 4);
    else if (::inet_pton(AF_INET6, host.c_str(), address) == 1)
        request = std::string{5, 1, 0, 4} + std::string(reinterpret_cast<char*>(address), 16);
    else
        return socks5_connect(socket, user, password, host, port);
    request += {static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
    std::string greeting_and_login = socks5_handshake_bytes(user, password, "x", port);
    // Cuts off the request for "x", which was only needed to build the greeting and login, so the
    // typed request can follow.
    greeting_and_login.resize(3 + 3 + user.size() + password.size());
    return run_handshake(socket, user, password, greeting_and_login + request);
}

std::string http_get(const std::string& path)
{
    // Asking the server to close is what lets receive_all() finish without waiting for its
    // timeout.
    return "GET " + path + " HTTP/1.1\r\nHost: relay.test\r\nConnection: close\r\n\r\n";
}

// Gives 0 if the folder can't be opened. For the calling process the count includes the descriptor
// opendir() uses, which cancels out when two counts are compared.
size_t open_descriptors(int pid)
{
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    size_t count = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return count;
}

} // namespace testsupport

// A small HTTP/1.1 server for the transfer tests and the benchmark, over TLS
// (--cert/--key) or plain TCP (--plain), on 127.0.0.1. It prints
// "PORT <n>" once it listens, then serves each connection on a thread of
// its own, keeping connections alive between requests.
//
// Routes:
//   /ok             200 with a short text
//   /redirect       302 to /ok, with a body of its own
//   /slow/<ms>      200 after waiting <ms> milliseconds
//   /large/<bytes>  200 with <bytes> bytes of the pattern test_pattern_byte()
//   /stall          200 announcing 1000 bytes, sends 10, then nothing
//   /peer           200 with the client's "<address>:<port>" (who, and which connection)
//   /target...      200 with the request target as the server received it
//   /cut            200 announcing 1000 bytes, sends 10, then closes
//   /echo           200 with the request's body
//   /files/<name>   with --root DIR: DIR/<name> (query ignored), with
//                   ETag, Last-Modified and "Range: bytes=N-" (If-Range
//                   honoured); marker files beside it change the answer
//                   (served_file.h)
//   anything else   404 with an HTML page
// With --log FILE every request is appended to FILE as "<peer address>
// <target>", a line each, before it is answered. With --sent-log FILE each
// answer of /files/ adds "<status> <range start or -> <body bytes sent>".
#include "served_file.h"
#include "test_pattern.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;
constexpr size_t kLargeChunkBytes = 256 * 1024;

// Options that change what every connection does; read-only once serving.
struct ServerConfig {
    std::string root;  // folder behind /files/, or empty
    std::string log;   // request log file, or empty
    std::string sent_log;  // what /files/ answers sent, or empty
};

struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// One accepted connection, TLS or plain.
class Connection {
public:
    Connection(int fd, SSL_CTX* tls) : fd_(fd)
    {
        if (tls) {
            ssl_.reset(SSL_new(tls));
            if (ssl_)
                SSL_set_fd(ssl_.get(), fd_);
        }
    }
    ~Connection()
    {
        if (ssl_)
            SSL_shutdown(ssl_.get());
        ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool handshake() { return !ssl_ || SSL_accept(ssl_.get()) == 1; }

    long read_some(char* buffer, size_t size)
    {
        if (ssl_) {
            size_t got = 0;
            return SSL_read_ex(ssl_.get(), buffer, size, &got) == 1 ? static_cast<long>(got) : -1;
        }
        ssize_t n = ::read(fd_, buffer, size);
        return n > 0 ? n : -1;
    }

    bool write_all(const char* data, size_t size)
    {
        while (size > 0) {
            size_t sent = 0;
            if (ssl_) {
                if (SSL_write_ex(ssl_.get(), data, size, &sent) != 1)
                    return false;
            } else {
                ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
                if (n <= 0)
                    return false;
                sent = static_cast<size_t>(n);
            }
            data += sent;
            size -= sent;
        }
        return true;
    }
    bool write_all(std::string_view text) { return write_all(text.data(), text.size()); }

    // True once the peer has closed its side (used while stalling).
    bool peer_gone() const
    {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, 0) <= 0)
            return false;
        char byte;
        const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }

    // "<address>:<port>" of the client: who connected, and on which connection.
    std::string peer_name() const
    {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        char address[INET_ADDRSTRLEN] = {};
        if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
            !inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address))
            return "?";
        return std::string(address) + ":" + std::to_string(ntohs(peer.sin_port));
    }

    std::string pending;  // bytes read past the current request

private:
    int fd_;
    std::unique_ptr<SSL, SslDeleter> ssl_;
};

struct Request {
    std::string method;
    std::string path;
    std::string body;
    bool keep_alive = true;
    std::optional<std::string> range;
    std::optional<std::string> if_range;
};

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The value of header `name` (lower case) in a raw header block.
std::optional<std::string> header_value(const std::string& headers, const std::string& name)
{
    std::string folded = lower(headers);
    size_t at = folded.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return std::nullopt;
    size_t start = at + 2 + name.size() + 1;
    size_t end = headers.find("\r\n", start);
    std::string value = headers.substr(start, end - start);
    size_t first = value.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : value.substr(first);
}

bool fill(Connection& connection, size_t wanted)
{
    char buffer[16384];
    while (connection.pending.size() < wanted) {
        long n = connection.read_some(buffer, sizeof buffer);
        if (n <= 0)
            return false;
        connection.pending.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

std::optional<Request> read_request(Connection& connection)
{
    char buffer[16384];
    size_t header_end;
    while ((header_end = connection.pending.find("\r\n\r\n")) == std::string::npos) {
        if (connection.pending.size() > kMaxHeaderBytes)
            return std::nullopt;
        long n = connection.read_some(buffer, sizeof buffer);
        if (n <= 0)
            return std::nullopt;
        connection.pending.append(buffer, static_cast<size_t>(n));
    }
    std::string headers = connection.pending.substr(0, header_end + 2);
    connection.pending.erase(0, header_end + 4);

    Request request;
    size_t first_space = headers.find(' ');
    size_t second_space = headers.find(' ', first_space + 1);
    if (first_space == std::string::npos || second_space == std::string::npos)
        return std::nullopt;
    request.method = headers.substr(0, first_space);
    request.path = headers.substr(first_space + 1, second_space - first_space - 1);
    // A proxy forwarding a plain request may send the absolute form.
    if (request.path.rfind("http://", 0) == 0) {
        size_t slash = request.path.find('/', 7);
        request.path = slash == std::string::npos ? "/" : request.path.substr(slash);
    }
    request.range = header_value(headers, "range");
    request.if_range = header_value(headers, "if-range");
    if (auto connection_header = header_value(headers, "connection"))
        request.keep_alive = lower(*connection_header) != "close";

    size_t body_length = 0;
    if (auto length = header_value(headers, "content-length"))
        body_length = std::strtoull(length->c_str(), nullptr, 10);
    if (body_length > kMaxBodyBytes)
        return std::nullopt;
    if (auto expect = header_value(headers, "expect"); expect && lower(*expect) == "100-continue") {
        if (!connection.write_all("HTTP/1.1 100 Continue\r\n\r\n"))
            return std::nullopt;
    }
    if (!fill(connection, body_length))
        return std::nullopt;
    request.body = connection.pending.substr(0, body_length);
    connection.pending.erase(0, body_length);
    return request;
}

std::string head(int status, const char* reason, size_t length, const std::string& extra = {})
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(length) +
           "\r\nContent-Type: text/html\r\n" + extra + "\r\n";
}

bool answer(Connection& connection, int status, const char* reason, const std::string& body,
            const std::string& extra = {})
{
    return connection.write_all(head(status, reason, body.size(), extra) + body);
}

bool send_large(Connection& connection, uint64_t bytes)
{
    if (!connection.write_all(head(200, "OK", bytes)))
        return false;
    std::vector<char> chunk(kLargeChunkBytes);
    uint64_t offset = 0;
    while (offset < bytes) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), bytes - offset));
        testsupport::fill_test_pattern(chunk.data(), offset, n);
        if (!connection.write_all(chunk.data(), n))
            return false;
        offset += n;
    }
    return true;
}

// Sends the start of an answer and then nothing, until the client leaves.
bool stall(Connection& connection)
{
    connection.write_all(head(200, "OK", 1000) + "0123456789");
    while (!connection.peer_gone())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return false;
}

void append_line(const std::string& file, const std::string& line)
{
    // One write per line with O_APPEND keeps concurrent lines whole.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
        ::close(fd);
    }
}

// Serves a file of the --root folder. Nothing when the route does not
// apply (the caller answers 404); false when the connection must end.
std::optional<bool> serve_file(Connection& connection, const ServerConfig& config, const Request& request)
{
    const std::string& path = request.path;
    if (config.root.empty() || path.rfind("/files/", 0) != 0)
        return std::nullopt;
    std::string name = path.substr(7, path.find('?') == std::string::npos ? std::string::npos : path.find('?') - 7);
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return std::nullopt;
    std::string file = config.root + "/" + name;
    if (::access((file + ".close").c_str(), F_OK) == 0)
        return false;
    if (::access((file + ".stall").c_str(), F_OK) == 0)
        return stall(connection);
    testserver::FileAnswer answer;
    auto served = testserver::serve_file(
        config.root, {name, request.range, request.if_range},
        [&connection](const char* data, size_t size) { return connection.write_all(data, size); }, answer);
    if (served && !config.sent_log.empty())
        append_line(config.sent_log, std::to_string(answer.status) + " " +
                                         (answer.range_start ? std::to_string(*answer.range_start) : "-") + " " +
                                         std::to_string(answer.body_bytes_sent) + "\n");
    return served;
}

void log_request(const ServerConfig& config, const Connection& connection, const std::string& target)
{
    if (config.log.empty())
        return;
    std::string peer = connection.peer_name();
    append_line(config.log, peer.substr(0, peer.rfind(':')) + " " + target + "\n");
}

bool serve(Connection& connection, const ServerConfig& config, const Request& request)
{
    const std::string& path = request.path;
    log_request(config, connection, path);
    if (auto served = serve_file(connection, config, request))
        return *served;
    if (path == "/ok")
        return answer(connection, 200, "OK", "hello from the test server\n");
    if (path == "/redirect")
        return answer(connection, 302, "Found", "<html><body>moved to /ok</body></html>\n", "Location: /ok\r\n");
    if (path.rfind("/slow/", 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoul(path.c_str() + 6, nullptr, 10)));
        return answer(connection, 200, "OK", "slow answer\n");
    }
    if (path.rfind("/large/", 0) == 0)
        return send_large(connection, std::strtoull(path.c_str() + 7, nullptr, 10));
    if (path == "/stall")
        return stall(connection);
    if (path == "/peer")
        return answer(connection, 200, "OK", connection.peer_name());
    if (path.rfind("/target", 0) == 0)
        return answer(connection, 200, "OK", path);
    if (path == "/cut") {
        connection.write_all(head(200, "OK", 1000) + "0123456789");
        return false;
    }
    if (path == "/echo")
        return answer(connection, 200, "OK", request.body);
    return answer(connection, 404, "Not Found", "<html><body><h1>404 Not Found</h1></body></html>\n");
}

void handle_connection(int fd, SSL_CTX* tls, const ServerConfig* config)
{
    Connection connection(fd, tls);
    if (!connection.handshake())
        return;
    while (auto request = read_request(connection)) {
        if (!serve(connection, *config, *request) || !request->keep_alive)
            return;
    }
}

std::unique_ptr<SSL_CTX, SslCtxDeleter> make_tls(const char* cert, const char* key)
{
    std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx.get(), cert) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), key, SSL_FILETYPE_PEM) != 1) {
        ERR_print_errors_fp(stderr);
        return nullptr;
    }
    return ctx;
}

int listen_on(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
        std::perror("listen");
        return -1;
    }
    return fd;
}

uint16_t bound_port(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

} // namespace

int main(int argc, char** argv)
{
    const char* cert = nullptr;
    const char* key = nullptr;
    bool plain = false;
    uint16_t port = 0;
    ServerConfig config;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--cert" && i + 1 < argc)
            cert = argv[++i];
        else if (arg == "--key" && i + 1 < argc)
            key = argv[++i];
        else if (arg == "--port" && i + 1 < argc)
            port = static_cast<uint16_t>(std::atoi(argv[++i]));
        else if (arg == "--plain")
            plain = true;
        else if (arg == "--root" && i + 1 < argc)
            config.root = argv[++i];
        else if (arg == "--log" && i + 1 < argc)
            config.log = argv[++i];
        else if (arg == "--sent-log" && i + 1 < argc)
            config.sent_log = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s (--cert FILE --key FILE | --plain) [--port N] [--root DIR] [--log FILE] [--sent-log FILE]\n", argv[0]);
            return 2;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<SSL_CTX, SslCtxDeleter> tls;
    if (!plain) {
        if (!cert || !key || !(tls = make_tls(cert, key)))
            return 2;
    }
    int listener = listen_on(port);
    if (listener < 0)
        return 1;
    std::printf("PORT %u\n", bound_port(listener));
    std::fflush(stdout);
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::thread(handle_connection, fd, tls.get(), &config).detach();
    }
}

// A time-stamping authority for the signing tests, over plain HTTP on
// 127.0.0.1. It prints "PORT <n>" once it listens, then answers one
// request per connection, one connection at a time:
//   Content-Type application/timestamp-query   an RFC 3161 request, answered
//       with a TimeStampResp as application/timestamp-reply
//   Content-Type application/octet-stream      an Authenticode request (base64
//       of SEQUENCE { OID, SEQUENCE { OID data, [0] { OCTET STRING signature } } }),
//       answered with the base64 of a PKCS#7 SignedData over the signature
//       whose signer info carries signingTime
// The stamps are made in this process and name the time they are asked to
// name; why an answer could not be made goes to tsa.log in the work folder.
//
// Options:
//   --cert FILE --key FILE   the authority's certificate and key (PEM)
//   --chain FILE             further certificates to put in every answer
//   --work DIR               folder for the log
//   --days-ago N             stamp times N days in the past, or in the future when
//                            negative
//   --wrong-imprint          stamp something else than what was asked for
#include "tsa_stamps.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ts.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxRequestBytes = 1024 * 1024;

struct Options {
    std::string cert, key, chain, work;
    int days_ago = 0;
    bool wrong_imprint = false;
};

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

struct Request {
    std::string content_type;
    std::string body;
};

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The value of header `name` (lower case) in `head`, or empty.
std::string header_value(const std::string& head, const std::string& name)
{
    const std::string lowered = lower(head);
    const size_t at = lowered.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return {};
    size_t start = at + 3 + name.size();
    const size_t end = head.find("\r\n", start);
    while (start < end && head[start] == ' ')
        ++start;
    return head.substr(start, end - start);
}

std::optional<Request> read_request(int fd)
{
    std::string data;
    char buffer[16 * 1024];
    size_t head_end = std::string::npos;
    size_t length = 0;
    for (;;) {
        if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos)
            length = std::strtoul(header_value(data.substr(0, head_end), "content-length").c_str(), nullptr, 10);
        if (head_end != std::string::npos && data.size() >= head_end + 4 + length)
            break;
        if (data.size() > kMaxRequestBytes)
            return std::nullopt;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return std::nullopt;
        data.append(buffer, static_cast<size_t>(n));
    }
    const std::string head = data.substr(0, head_end);
    return Request{lower(header_value(head, "content-type")), data.substr(head_end + 4, length)};
}

bool send_all(int fd, const std::string& data)
{
    for (size_t sent = 0; sent < data.size();) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void answer(int fd, int status, const std::string& content_type, const std::string& body)
{
    send_all(fd, "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                     "\r\nContent-Type: " + content_type + "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body);
}

// The time the stamps name: now, moved back by the days asked for.
std::time_t stamp_time(const Options& options)
{
    return std::time(nullptr) - static_cast<std::time_t>(options.days_ago) * 24 * 60 * 60;
}

// Answers 500 and notes why in the work folder's log, where the test that
// could not get its stamp reads it.
void fail(int fd, const Options& options, const std::string& reason)
{
    std::ofstream(options.work + "/tsa.log", std::ios::app) << reason << "\n";
    answer(fd, 500, "text/plain", reason + "\n");
}

// Takes one DER element off the front of `in`; its contents in `value`.
bool take_element(std::string_view& in, unsigned char tag, std::string_view& value)
{
    if (in.size() < 2 || static_cast<unsigned char>(in[0]) != tag)
        return false;
    size_t length = static_cast<unsigned char>(in[1]);
    size_t header = 2;
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        if (count == 0 || count > 4 || in.size() < 2 + count)
            return false;
        length = 0;
        for (size_t i = 0; i < count; ++i)
            length = length << 8 | static_cast<unsigned char>(in[2 + i]);
        header += count;
    }
    if (length > in.size() - header)
        return false;
    value = in.substr(header, length);
    in.remove_prefix(header + length);
    return true;
}

// The signature that an Authenticode time-stamp request asks to be stamped.
std::optional<std::string> authenticode_request_content(std::string_view der)
{
    std::string_view request, oid, blob, data_oid, explicit_content, content;
    if (!take_element(der, 0x30, request) || !take_element(request, 0x06, oid) || !take_element(request, 0x30, blob) ||
        !take_element(blob, 0x06, data_oid) || !take_element(blob, 0xA0, explicit_content) ||
        !take_element(explicit_content, 0x04, content))
        return std::nullopt;
    return std::string(content);
}

std::optional<std::string> base64_decode(const std::string& text)
{
    std::string compact;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            compact += c;
    if (compact.size() % 4 != 0)
        return std::nullopt;
    std::string out(compact.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(compact.data()), static_cast<int>(compact.size()));
    if (n < 0)
        return std::nullopt;
    const size_t padding = static_cast<size_t>(std::count(compact.end() - std::min<size_t>(2, compact.size()), compact.end(), '='));
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

std::string base64_encode(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The RFC 3161 request with the first byte of its message imprint changed.
std::optional<std::string> with_wrong_imprint(const std::string& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    TS_REQ* request = d2i_TS_REQ(nullptr, &p, static_cast<long>(der.size()));
    if (!request)
        return std::nullopt;
    ASN1_OCTET_STRING* digest = TS_MSG_IMPRINT_get_msg(TS_REQ_get_msg_imprint(request));
    std::optional<std::string> out;
    if (digest && ASN1_STRING_length(digest) > 0) {
        std::string changed(reinterpret_cast<const char*>(ASN1_STRING_get0_data(digest)),
                            static_cast<size_t>(ASN1_STRING_length(digest)));
        changed[0] ^= 0x01;
        ASN1_STRING_set(digest, changed.data(), static_cast<int>(changed.size()));
        unsigned char* encoded = nullptr;
        const int n = i2d_TS_REQ(request, &encoded);
        if (n > 0)
            out.emplace(reinterpret_cast<char*>(encoded), static_cast<size_t>(n));
        OPENSSL_free(encoded);
    }
    TS_REQ_free(request);
    return out;
}

void answer_rfc3161(int fd, const Options& options, sigtest::StampSigner& signer, std::string query)
{
    if (options.wrong_imprint) {
        auto changed = with_wrong_imprint(query);
        if (!changed)
            return answer(fd, 400, "text/plain", "malformed request\n");
        query = *changed;
    }
    std::string error;
    auto reply = signer.rfc3161_reply(query, stamp_time(options), &error);
    if (!reply)
        return fail(fd, options, "RFC 3161 stamp: " + error);
    answer(fd, 200, "application/timestamp-reply", *reply);
}

void answer_authenticode(int fd, const Options& options, sigtest::StampSigner& signer, const std::string& body)
{
    auto request = base64_decode(body);
    auto content = request ? authenticode_request_content(*request) : std::nullopt;
    if (!content || content->empty())
        return answer(fd, 400, "text/plain", "malformed request\n");
    if (options.wrong_imprint)
        (*content)[0] ^= 0x01;
    std::string error;
    auto reply = signer.authenticode_reply(*content, stamp_time(options), &error);
    if (!reply)
        return fail(fd, options, "Authenticode stamp: " + error);
    answer(fd, 200, "application/octet-stream", base64_encode(*reply));
}

std::optional<Options> parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--cert" && has_value)
            options.cert = argv[++i];
        else if (arg == "--key" && has_value)
            options.key = argv[++i];
        else if (arg == "--chain" && has_value)
            options.chain = argv[++i];
        else if (arg == "--work" && has_value)
            options.work = argv[++i];
        else if (arg == "--days-ago" && has_value)
            options.days_ago = std::atoi(argv[++i]);
        else if (arg == "--wrong-imprint")
            options.wrong_imprint = true;
        else
            return std::nullopt;
    }
    if (options.cert.empty() || options.key.empty() || options.work.empty())
        return std::nullopt;
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: %s --cert FILE --key FILE --work DIR [--chain FILE] [--days-ago N] "
                             "[--wrong-imprint]\n", argv[0]);
        return 2;
    }
    std::string error;
    std::optional<sigtest::StampSigner> signer =
        sigtest::StampSigner::load(options->cert, options->key, options->chain, &error);
    if (!signer) {
        std::fprintf(stderr, "tsa_server: %s\n", error.c_str());
        return 1;
    }
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener.get() < 0 || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 8) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("tsa_server: listen");
        return 1;
    }
    std::printf("PORT %u\n", ntohs(address.sin_port));
    std::fflush(stdout);

    for (;;) {
        Socket connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.get() < 0)
            continue;
        std::optional<Request> request = read_request(connection.get());
        if (!request)
            continue;
        if (request->content_type == "application/timestamp-query")
            answer_rfc3161(connection.get(), *options, *signer, request->body);
        else if (request->content_type == "application/octet-stream")
            answer_authenticode(connection.get(), *options, *signer, request->body);
        else
            answer(connection.get(), 415, "text/plain", "unsupported request type\n");
    }
}

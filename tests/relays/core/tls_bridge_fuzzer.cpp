// What the relay server's TLS listener reads, before and after TLS. The
// first byte picks the mode and the size of the pieces the rest is written
// in:
//  - even: the bytes are what a client sends to a server-side TlsBridge
//    (ClientHello and whatever follows it, or anything else);
//  - odd: a client-side TlsBridge completes a real handshake with the
//    server-side one, then carries the bytes as the plain text inside TLS,
//    which the server reads into a SOCKS5 server handshake as the relay
//    server does; with bit 5 of the first byte set, once that handshake
//    is over the server's stream is handed over to a TlsRelay, as a
//    relaying connection takes it, and the rest comes out of that.
// Both must stay bounded: no crash, no leak, every byte that went in on the
// client's side comes out whole on the server's, and once both ends are
// closed each bridge closes within a bounded number of loop turns.
#include "relays/core/event_loop.h"
#include "relays/core/socks5_server_handshake.h"
#include "relays/core/tls_bridge.h"
#include "relays/core/tls_context.h"
#include "relays/core/tls_relay.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

// Loop turns an input may take; far more than a handshake and 4 KiB of
// records need, so running out means a bridge stopped making progress.
constexpr int kTurnLimit = 2000;

[[noreturn]] void fault(const char* what)
{
    std::fprintf(stderr, "tls_bridge_fuzzer: %s\n", what);
    std::abort();
}

struct Contexts {
    std::shared_ptr<relays::TlsContext> server;
    std::shared_ptr<relays::TlsContext> client;
};

bool write_pem(const std::string& path, EVP_PKEY* key, X509* certificate)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    bool ok = key ? PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1
                  : PEM_write_X509(file, certificate) == 1;
    return std::fclose(file) == 0 && ok;
}

// A P-256 key and a self-signed certificate for "localhost", made once per
// run in a folder of its own and removed once the contexts hold them. The
// client trusts that certificate alone.
Contexts make_contexts()
{
    char folder[] = "/tmp/tls-bridge-fuzzer-XXXXXX";
    if (!::mkdtemp(folder))
        fault("mkdtemp");
    const std::string key_file = std::string(folder) + "/key.pem";
    const std::string cert_file = std::string(folder) + "/cert.pem";

    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    if (!key || !certificate)
        fault("key or certificate");
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 7 * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(certificate, name);
    X509_set_pubkey(certificate, key);
    X509V3_CTX extension_context;
    X509V3_set_ctx_nodb(&extension_context);
    X509V3_set_ctx(&extension_context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* names =
        X509V3_EXT_conf_nid(nullptr, &extension_context, NID_subject_alt_name, "DNS:localhost");
    if (!names || X509_add_ext(certificate, names, -1) != 1 || X509_sign(certificate, key, EVP_sha256()) <= 0)
        fault("signing the certificate");
    X509_EXTENSION_free(names);
    if (!write_pem(key_file, key, nullptr) || !write_pem(cert_file, nullptr, certificate))
        fault("writing the certificate");
    X509_free(certificate);
    EVP_PKEY_free(key);

    Contexts contexts;
    std::string error;
    contexts.server = relays::TlsContext::server(cert_file, key_file, error);
    relays::TlsClientConfig config;
    config.server_name = "localhost";
    config.ca_file = cert_file;
    if (contexts.server)
        contexts.client = relays::TlsContext::client(config, error);
    ::unlink(key_file.c_str());
    ::unlink(cert_file.c_str());
    ::rmdir(folder);
    if (!contexts.server || !contexts.client) {
        std::fprintf(stderr, "%s\n", error.c_str());
        fault("TLS contexts");
    }
    return contexts;
}

const Contexts& contexts()
{
    static const Contexts made = make_contexts();
    return made;
}

void socket_pair(platform::UniqueFd& one, platform::UniqueFd& other)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        fault("socketpair");
    one = platform::UniqueFd(pair[0]);
    other = platform::UniqueFd(pair[1]);
}

// Everything readable on `fd` now, appended to `out` (when given); false
// once the stream has ended.
bool drain(const platform::UniqueFd& fd, std::string* out)
{
    char buffer[8192];
    for (;;) {
        ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            if (out)
                out->append(buffer, static_cast<size_t>(got));
            continue;
        }
        return got < 0;
    }
}

// Writes up to `piece` bytes of `input` from `offset` on; the new offset.
size_t feed(const platform::UniqueFd& fd, const std::string& input, size_t offset, size_t piece)
{
    if (offset >= input.size())
        return offset;
    size_t count = std::min(piece, input.size() - offset);
    ssize_t sent = ::send(fd.get(), input.data() + offset, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    return sent > 0 ? offset + static_cast<size_t>(sent) : offset;
}

void turn(relays::EventLoop& loop)
{
    std::string error;
    if (!loop.dispatch(0, error))
        fault("epoll");
}

// Raw bytes at a server-side bridge, as any client may send them.
void raw_client(relays::EventLoop& loop, const std::string& input, size_t piece)
{
    platform::UniqueFd server_network, client;
    socket_pair(server_network, client);
    platform::UniqueFd server_inner;
    std::string error;
    auto bridge = relays::TlsBridge::start(loop, *contexts().server, std::move(server_network), server_inner,
                                           nullptr, error);
    if (!bridge)
        fault("server bridge");
    size_t offset = 0;
    int turns = 0;
    for (; offset < input.size() && !bridge->closed() && turns < kTurnLimit; ++turns) {
        offset = feed(client, input, offset, piece);
        turn(loop);
        drain(client, nullptr);
        drain(server_inner, nullptr);
    }
    // The client goes away, and with it what the bridge handed on.
    client.reset();
    server_inner.reset();
    for (; !bridge->closed() && turns < kTurnLimit; ++turns)
        turn(loop);
    if (!bridge->closed())
        fault("the server bridge outlived both of its ends");
}

// The bytes as the plain text a client sends inside TLS, read by the
// relay server's SOCKS5 handshake.
void inside_tls(relays::EventLoop& loop, const std::string& input, size_t piece, bool relay_after_handshake)
{
    platform::UniqueFd server_network, client_network;
    socket_pair(server_network, client_network);
    platform::UniqueFd server_inner, client_inner;
    std::string error;
    bool failed = false;
    auto on_failure = [&failed](const std::string&) { failed = true; };
    auto server = relays::TlsBridge::start(loop, *contexts().server, std::move(server_network), server_inner,
                                           on_failure, error);
    auto client = relays::TlsBridge::start(loop, *contexts().client, std::move(client_network), client_inner,
                                           on_failure, error);
    if (!server || !client)
        fault("bridges");

    relays::Socks5ServerHandshake socks("user", "password");
    bool socks_done = false;
    std::string received;   // all the server's side read, in order
    std::string unparsed;   // what the SOCKS5 handshake has not taken yet
    size_t offset = 0;
    bool client_shut = false;
    bool server_ended = false;
    // The server's stream once handed over: the relay between its network
    // socket and a plain pair whose other end this side reads.
    std::optional<relays::TlsRelay> relay;
    platform::UniqueFd relay_network, relay_plain, plain_peer;
    int turns = 0;
    for (; !server_ended && turns < kTurnLimit; ++turns) {
        if (client->handshake_done())
            offset = feed(client_inner, input, offset, piece);
        if (offset == input.size() && !client_shut) {
            ::shutdown(client_inner.get(), SHUT_WR);
            client_shut = true;
        }
        turn(loop);
        if (failed)
            fault("a bridge failed between two sound ends");
        if (relay) {
            if (relay->pump(relay_network.get(), relay_plain.get()) == relays::TlsRelay::Progress::failed)
                fault("the relay failed between two sound ends");
            server_ended = !drain(plain_peer, &received);
            drain(client_inner, nullptr);
            continue;
        }
        const size_t before = received.size();
        server_ended = !drain(server_inner, &received);
        drain(client_inner, nullptr);
        if (socks_done) {
            if (relay_after_handshake && !server_ended && server->handshake_done() && !server->closed()) {
                socket_pair(relay_plain, plain_peer);
                relays::TlsStream stream = server->hand_over(server_inner.get());
                relay_network = std::move(stream.network);
                relay.emplace(std::move(stream));
            }
            continue;
        }
        unparsed.append(received, before, std::string::npos);
        for (;;) {
            relays::ServerStep step = socks.step(unparsed);
            if (step.consumed > unparsed.size())
                fault("the handshake took more than it was given");
            if (step.outcome == relays::ServerStep::Outcome::need_more)
                break;
            unparsed.erase(0, step.consumed);
            if (!step.output.empty())
                ::send(server_inner.get(), step.output.data(), step.output.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (step.outcome != relays::ServerStep::Outcome::replied) {
                socks_done = true;
                break;
            }
        }
    }
    if (!server_ended)
        fault("the end of the client's stream never reached the server's side");
    if (received != input)
        fault("the plain text came out of TLS changed");
    if (relay) {
        // This side ends too: close_notify goes back, and both ends close.
        ::shutdown(plain_peer.get(), SHUT_WR);
        bool finished = false;
        for (; !finished && turns < kTurnLimit; ++turns) {
            turn(loop);
            auto progress = relay->pump(relay_network.get(), relay_plain.get());
            if (progress == relays::TlsRelay::Progress::failed)
                fault("the relay failed while ending");
            finished = progress == relays::TlsRelay::Progress::finished;
            drain(client_inner, nullptr);
        }
        if (!finished)
            fault("the relay did not finish once both streams ended");
    }
    client_inner.reset();
    server_inner.reset();
    for (; !(server->closed() && client->closed()) && turns < kTurnLimit; ++turns)
        turn(loop);
    if (!server->closed() || !client->closed())
        fault("a bridge outlived both of its ends");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool tls = (data[0] & 1) != 0;
    const size_t piece = static_cast<size_t>((data[0] >> 1) % 16 + 1) * 64;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string error;
    std::optional<relays::EventLoop> loop = relays::EventLoop::create(error);
    if (!loop)
        fault("event loop");
    if (tls)
        inside_tls(*loop, input, piece, (data[0] & 0x20) != 0);
    else
        raw_client(*loop, input, piece);
    return 0;
}

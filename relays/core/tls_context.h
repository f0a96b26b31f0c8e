#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>

// OpenSSL contexts for the relay links carried over TLS: the relay server's
// listener and a relay program's link to the relay server.
namespace relays {

// How a client checks the server it reaches over TLS.
struct TlsClientConfig {
    std::string server_name;  // checked against the certificate; sent as SNI unless an IP address
    std::string ca_file;      // trusted authorities (PEM); both empty: the system's
    std::string ca_path;
    // The SHA-256 of the server's public key (SubjectPublicKeyInfo), in
    // base64; empty: no pin.
    std::string pin_sha256;
};

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using UniqueSsl = std::unique_ptr<SSL, SslFree>;

// One SSL_CTX: TLS 1.2 and 1.3 only, OpenSSL's default ciphers. Shared by
// the connections of one event loop; OpenSSL lets several threads use one
// context once it is set up, so one may also serve several loops.
class TlsContext {
public:
    // A server context with the certificate chain and key of these PEM
    // files. Empty with `error` when they cannot be used together.
    static std::shared_ptr<TlsContext> server(const std::string& certificate_file, const std::string& key_file,
                                              std::string& error);
    // A client context that verifies the server against `config`.
    static std::shared_ptr<TlsContext> client(const TlsClientConfig& config, std::string& error);

    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    bool is_server() const { return server_; }
    const TlsClientConfig& client_config() const { return client_config_; }

    // A new connection's SSL on `fd`, set up to accept (server) or to
    // connect with SNI and the host name check (client). Empty with `error`.
    UniqueSsl new_ssl(int fd, std::string& error) const;

private:
    TlsContext(SSL_CTX* context, bool server) : context_(context), server_(server) {}
    SSL_CTX* context_;
    bool server_;
    TlsClientConfig client_config_;
};

// Why a client's handshake or check failed, in a few words for the log
// ("certificate expired", "wrong name", "untrusted", "pin mismatch",
// "not TLS", ...), from the SSL after a failed SSL_do_handshake()
// with `ssl_error` from SSL_get_error().
std::string tls_failure_reason(SSL* ssl, int ssl_error);

// Whether the server's public key has the pin (base64 SHA-256 of its
// SubjectPublicKeyInfo).
bool public_key_matches_pin(SSL* ssl, const std::string& pin_sha256);

// The base64 SHA-256 of a PEM certificate's public key: the value a pin
// setting takes. Empty when the file holds no certificate.
std::string public_key_pin_of_certificate_file(const std::string& path);

} // namespace relays

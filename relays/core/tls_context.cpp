/*
 * Sets up the OpenSSL objects for both ends of a relay link and turns their failures into short
 * log texts. server() and client() each take a bare context from new_context() and add their own
 * keys or trust settings; new_ssl() then makes one SSL per connection from it. The key pin stands
 * apart from OpenSSL's own verification: client() only stores it, and a caller has to run
 * public_key_matches_pin() on an SSL that already has the peer's certificate.
 */
#include "relays/core/tls_context.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>

namespace relays {
namespace {

// What one read of a TLS socket may take ahead: four full records.
constexpr size_t kReadAheadBytes = 4 * (SSL3_RT_MAX_PLAIN_LENGTH + SSL3_RT_MAX_ENCRYPTED_OVERHEAD);

// Reports the oldest entry of the thread's error queue, usually nearest the cause, and drops the
// rest, so that a later SSL_get_error() on this thread is not misled by stale entries.
std::string last_ssl_error()
{
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The caller owns the returned pointer and must free it or hand it to a TlsContext; null means
// `error` is set.
SSL_CTX* new_context(const SSL_METHOD* method, std::string& error)
{
    SSL_CTX* context = SSL_CTX_new(method);
    if (!context) {
        error = "TLS context: " + last_ssl_error();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    // The bridge hands the same bytes back after a write that must wait,
    // perhaps from a moved buffer; tickets and compression are not wanted.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                  SSL_MODE_RELEASE_BUFFERS);
    // A stream that ends without close_notify simply ends: what runs inside
    // (SOCKS5, then the payload's own protocol) has ends of its own.
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // One read takes what the socket holds, up to a record and more, not a
    // record header and then its body: half the reads on a busy link. The
    // bridge asks SSL_has_pending() for what was read ahead. Room for a few
    // whole records: a busy link is read in a quarter of the calls.
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_default_read_buffer_len(context, kReadAheadBytes);
    return context;
}

// inet_pton() accepts a complete bare literal only, so "::1" is an address while "[::1]" counts as
// a host name. The buffer has the IPv6 size, which also holds the four bytes of IPv4.
bool is_ip_address(const std::string& name)
{
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, name.c_str(), address) == 1 || ::inet_pton(AF_INET6, name.c_str(), address) == 1;
}

std::string base64(const unsigned char* bytes, size_t length)
{
    // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock() appends. A
    // 32-byte digest gives 4 * 11 + 1 = 45; the call returns 44 and the resize cuts the NUL off.
    std::string text(4 * ((length + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, static_cast<int>(length));
    text.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return text;
}

// Hashes the key's DER form and not the certificate, so a certificate renewed with the same key
// keeps its pin. Empty means failure; a real pin has 44 characters.
std::string pin_of_key(EVP_PKEY* key)
{
    if (!key)
        return {};
    // A null pointer makes i2d_PUBKEY() allocate the output itself, hence the OPENSSL_free() once
    // the digest is taken.
    unsigned char* der = nullptr;
    int length = i2d_PUBKEY(key, &der);
    if (length <= 0)
        return {};
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, static_cast<size_t>(length), digest);
    OPENSSL_free(der);
    return base64(digest, sizeof digest);
}

} // namespace

std::shared_ptr<TlsContext> TlsContext::server(const std::string& certificate_file, const std::string& key_file,
                                               std::string& error)
{
    SSL_CTX* context = new_context(TLS_server_method(), error);
    if (!context)
        return nullptr;
    // The wrapper takes ownership before anything else can fail, so each early return below frees
    // the context through the destructor.
    std::shared_ptr<TlsContext> result(new TlsContext(context, true));
    if (SSL_CTX_use_certificate_chain_file(context, certificate_file.c_str()) != 1) {
        error = "TLS certificate " + certificate_file + ": " + last_ssl_error();
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey_file(context, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        error = "TLS key " + key_file + ": " + last_ssl_error();
        return nullptr;
    }
    if (SSL_CTX_check_private_key(context) != 1) {
        error = "TLS key " + key_file + " does not belong to the certificate " + certificate_file;
        ERR_clear_error();
        return nullptr;
    }
    return result;
}

std::shared_ptr<TlsContext> TlsContext::client(const TlsClientConfig& config, std::string& error)
{
    SSL_CTX* context = new_context(TLS_client_method(), error);
    if (!context)
        return nullptr;
    std::shared_ptr<TlsContext> result(new TlsContext(context, false));
    result->client_config_ = config;
    // Either setting alone replaces the system's authorities and does not add to them. An unset
    // one goes in as null, since OpenSSL would take an empty string for a path.
    bool loaded = config.ca_file.empty() && config.ca_path.empty()
                      ? SSL_CTX_set_default_verify_paths(context) == 1
                      : SSL_CTX_load_verify_locations(context, config.ca_file.empty() ? nullptr : config.ca_file.c_str(),
                                                      config.ca_path.empty() ? nullptr : config.ca_path.c_str()) == 1;
    if (!loaded) {
        error = "trusted authorities (" + config.ca_file + config.ca_path + "): " + last_ssl_error();
        return nullptr;
    }
    // Without this a client would finish the handshake even when the certificate chain does not
    // verify.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return result;
}

// Drops one reference only: each SSL made from the context holds its own, so open connections may
// outlive this object.
TlsContext::~TlsContext()
{
    SSL_CTX_free(context_);
}

// The SSL does not take over `fd`: SSL_set_fd() leaves closing it to the caller, who must keep it
// open while the SSL is in use.
UniqueSsl TlsContext::new_ssl(int fd, std::string& error) const
{
    UniqueSsl ssl(SSL_new(context_));
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) {
        error = "TLS: " + last_ssl_error();
        return nullptr;
    }
    if (server_) {
        SSL_set_accept_state(ssl.get());
        return ssl;
    }
    const std::string& name = client_config_.server_name;
    // SNI carries host names only (RFC 6066): a server named by its address
    // gets none, and its certificate must list that address.
    const bool checked = is_ip_address(name)
                             ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), name.c_str()) == 1
                             : SSL_set_tlsext_host_name(ssl.get(), name.c_str()) == 1 &&
                                   SSL_set1_host(ssl.get(), name.c_str()) == 1;
    // Going on without the name set would let a certificate for some other host pass as long as
    // its chain verifies.
    if (!checked) {
        error = "TLS server name " + name + ": " + last_ssl_error();
        return nullptr;
    }
    SSL_set_connect_state(ssl.get());
    return ssl;
}

std::string tls_failure_reason(SSL* ssl, int ssl_error)
{
    if (ssl_error == SSL_ERROR_SSL) {
        // Looked at first because a refused certificate surfaces as a general protocol error. It
        // stays X509_V_OK when no certificate was rejected, as when the peer does not speak TLS,
        // and then the library's own reason is appended.
        long verify = SSL_get_verify_result(ssl);
        const char* library_reason = ERR_reason_error_string(ERR_peek_last_error());
        std::string detail = library_reason ? std::string(" (") + library_reason + ")" : std::string();
        ERR_clear_error();
        switch (verify) {
        case X509_V_OK:
            break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "certificate expired";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "certificate not yet valid";
        case X509_V_ERR_HOSTNAME_MISMATCH:
            return "wrong name (the certificate is not for the relay server's host)";
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "wrong name (the certificate is not for the relay server's address)";
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return "untrusted certificate (no trusted authority issued it)";
        default:
            return std::string("certificate refused: ") + X509_verify_cert_error_string(verify);
        }
        return "not TLS, or no protocol version or cipher in common" + detail;
    }
    if (ssl_error == SSL_ERROR_SYSCALL || ssl_error == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return "the connection ended during the TLS handshake";
    }
    return "TLS handshake failed: " + last_ssl_error();
}

// The certificate is borrowed from the SSL and must not be freed here. The pins are compared as
// text, so a 43-character pin without its "=" padding never matches; equal sizes also keep
// CRYPTO_memcmp() within both strings.
bool public_key_matches_pin(SSL* ssl, const std::string& pin_sha256)
{
    X509* certificate = SSL_get0_peer_certificate(ssl);
    if (!certificate)
        return false;
    std::string pin = pin_of_key(X509_get0_pubkey(certificate));
    return !pin.empty() && pin.size() == pin_sha256.size() &&
           CRYPTO_memcmp(pin.data(), pin_sha256.data(), pin.size()) == 0;
}

// Reads the first certificate in the file, which in a chain file is normally the server's own. An
// unreadable file also gives an empty result.
std::string public_key_pin_of_certificate_file(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return {};
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (!certificate)
        return {};
    // The key belongs to the certificate, so the pin is computed before the certificate is freed.
    std::string pin = pin_of_key(X509_get0_pubkey(certificate));
    X509_free(certificate);
    return pin;
}

} // namespace relays

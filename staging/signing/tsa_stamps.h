#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace sigtest {

// What the test time-stamping authority signs with, and the two kinds of
// answer it makes, each naming a time of the caller's choosing: the stamps
// are made here with OpenSSL, not by a program run on a faked clock.
class StampSigner {
public:
    // Loads the authority's certificate and key and, when `chain_path` is
    // not empty, further certificates to put in every answer (PEM files).
    // Nothing, and the reason in `error`, when one cannot be read.
    static std::optional<StampSigner> load(const std::string& cert_path, const std::string& key_path,
                                           const std::string& chain_path, std::string* error);

    // A DER RFC 3161 TimeStampResp granting the DER TimeStampReq `query` at
    // `when`: SHA-256 signature, policy 1.2.3.4.1, accuracy one second,
    // serial numbers counting from 1.
    std::optional<std::string> rfc3161_reply(const std::string& query, std::time_t when, std::string* error);

    // A DER PKCS#7 SignedData that holds `content` and whose signer info
    // carries `when` as its signingTime (SHA-256): an Authenticode
    // time-stamp answer before its base64.
    std::optional<std::string> authenticode_reply(const std::string& content, std::time_t when, std::string* error);

private:
    struct FreeX509 { void operator()(X509* x) const { X509_free(x); } };
    struct FreeKey { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
    struct FreeChain { void operator()(STACK_OF(X509)* s) const { sk_X509_pop_free(s, X509_free); } };

    StampSigner() = default;

    std::unique_ptr<X509, FreeX509> cert_;
    std::unique_ptr<EVP_PKEY, FreeKey> key_;
    std::unique_ptr<STACK_OF(X509), FreeChain> chain_;   // empty stack when there is none
    long serial_ = 0;
};

} // namespace sigtest

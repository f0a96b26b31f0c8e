#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include <openssl/x509.h>

// Certificate chains checked against the trusted authorities of a policy,
// for one use of the end certificate, now or at a moment in the past.
// All functions are reentrant and may be called from any thread.
namespace platform {

// Which signers are accepted.
struct TrustPolicy {
    std::string ca_file;              // PEM bundle of trusted authorities and their revocation lists
    std::string ca_path;              // hashed folder of the same
    // both empty: the system's authorities
    std::string accepted_publisher;   // RFC 2253 subject of the only signer accepted; empty: any
};

// What the end certificate of a chain is used for. The use restricts the
// whole chain: a certificate that names extended key usages must name
// this one (or any usage); one that names none restricts nothing.
enum class CertificateUsage { code_signing, time_stamping };

struct X509StoreDeleter {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreDeleter>;

// The policy's authorities as a store that checks chains for `usage`, at
// `when` (now when empty), with revocation checked against the lists the
// store holds. Null when the authorities cannot be loaded.
X509StorePtr trust_store(const TrustPolicy& policy, CertificateUsage usage, std::optional<std::time_t> when);

// True when `leaf` is meant for `usage` and chains, through certificates
// of `untrusted` where needed, to an authority of `policy`, every
// certificate of the chain being valid at `when` (now when empty), allowed
// the usage and not revoked by a revocation list the store holds.
bool chain_trusted(X509* leaf, STACK_OF(X509) * untrusted, const TrustPolicy& policy, CertificateUsage usage,
                   std::optional<std::time_t> when = std::nullopt);

} // namespace platform

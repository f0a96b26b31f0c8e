#include "platform/certificate_chain.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace platform {
namespace {

struct StoreCtxDeleter {
    void operator()(X509_STORE_CTX* ctx) const { X509_STORE_CTX_free(ctx); }
};
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, StoreCtxDeleter>;

// A certificate without the extended key usage extension may be used for
// anything; one with it only for what it names.
bool usage_allowed(X509* cert, uint32_t usage)
{
    const uint32_t flags = X509_get_extension_flags(cert);
    if (flags & EXFLAG_INVALID)
        return false;
    if (!(flags & EXFLAG_XKUSAGE))
        return true;
    return (X509_get_extended_key_usage(cert) & (usage | XKU_ANYEKU)) != 0;
}

bool meant_for_code_signing(X509* cert)
{
    const uint32_t flags = X509_get_extension_flags(cert);
    if (!(flags & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(cert) & XKU_CODE_SIGN))
        return false;
    return !(flags & EXFLAG_KUSAGE) || (X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE);
}

// Called by OpenSSL for each error it finds and, with `ok` set, for each
// certificate of a chain that passed its own checks.
int check_chain_link(int ok, X509_STORE_CTX* ctx, uint32_t usage)
{
    if (!ok) {
        const int error = X509_STORE_CTX_get_error(ctx);
        // Revocation is checked against the lists the trust store holds (a
        // CRL in the bundle or the hashed folder); nothing is fetched from
        // the network, so an authority without a list there is not held
        // against the chain.
        if (error == X509_V_ERR_UNABLE_TO_GET_CRL)
            return 1;
        // At a moment in the past the lists held are newer than that
        // moment; they still say which certificates are revoked.
        const bool in_the_past = X509_VERIFY_PARAM_get_flags(X509_STORE_CTX_get0_param(ctx)) & X509_V_FLAG_USE_CHECK_TIME;
        return in_the_past && error == X509_V_ERR_CRL_NOT_YET_VALID;
    }
    X509* cert = X509_STORE_CTX_get_current_cert(ctx);
    if (cert && !usage_allowed(cert, usage)) {
        X509_STORE_CTX_set_error(ctx, X509_V_ERR_INVALID_PURPOSE);
        return 0;
    }
    return 1;
}

int check_code_signing_link(int ok, X509_STORE_CTX* ctx)
{
    return check_chain_link(ok, ctx, XKU_CODE_SIGN);
}

int check_time_stamping_link(int ok, X509_STORE_CTX* ctx)
{
    return check_chain_link(ok, ctx, XKU_TIMESTAMP);
}

} // namespace

X509StorePtr trust_store(const TrustPolicy& policy, CertificateUsage usage, std::optional<std::time_t> when)
{
    X509StorePtr store(X509_STORE_new());
    if (!store)
        return nullptr;
    bool loaded = policy.ca_file.empty() && policy.ca_path.empty()
                      ? X509_STORE_set_default_paths(store.get()) == 1
                      : X509_STORE_load_locations(store.get(), policy.ca_file.empty() ? nullptr : policy.ca_file.c_str(),
                                                  policy.ca_path.empty() ? nullptr : policy.ca_path.c_str()) == 1;
    if (!loaded || X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL) != 1)
        return nullptr;
    if (when)
        X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store.get()), *when);
    X509_STORE_set_verify_cb(store.get(),
                             usage == CertificateUsage::code_signing ? check_code_signing_link : check_time_stamping_link);
    return store;
}

bool chain_trusted(X509* leaf, STACK_OF(X509) * untrusted, const TrustPolicy& policy, CertificateUsage usage,
                   std::optional<std::time_t> when)
{
    if (usage == CertificateUsage::code_signing && !meant_for_code_signing(leaf))
        return false;
    X509StorePtr store = trust_store(policy, usage, when);
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!store || !ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf, untrusted) != 1)
        return false;
    // OpenSSL's time-stamping purpose: the time-stamping usage, critical
    // and alone, as RFC 3161 asks of an authority's certificate.
    if (usage == CertificateUsage::time_stamping && X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_TIMESTAMP_SIGN) != 1)
        return false;
    const bool ok = X509_verify_cert(ctx.get()) == 1;
    ERR_clear_error();
    return ok;
}

} // namespace platform

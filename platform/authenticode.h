#pragma once

#include "platform/certificate_chain.h"
#include "platform/pe_image.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/pkcs7.h>
#include <openssl/evp.h>

// Authenticode signatures of PE images, checked with OpenSSL: the PKCS#7
// SignedData in the certificate table, the image hash that it signs, the
// signature itself and the signer's chain to the trusted authorities.
// All functions are reentrant and may be called from any thread.
namespace platform {

struct Pkcs7Deleter {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Deleter>;

// What a signed image claims: parsed, not yet verified.
struct SignedImage {
    PeLayout layout;
    Pkcs7Ptr pkcs7;
    std::vector<uint8_t> signed_content;  // SpcIndirectDataContent, less its outer tag and length
    const EVP_MD* digest = nullptr;       // of the image hash
    std::vector<uint8_t> image_digest;    // the image hash the signature covers
};

// Parses the image and its first signature. Nothing when the file is not a
// PE image, carries no Authenticode signature or the signature is
// malformed or uses a digest that is no longer safe (MD5, SHA-1).
std::optional<SignedImage> parse_signed_image(const ByteSource& source);

// True when the image hash of `source` over the layout's ranges equals the
// one the signature covers.
bool image_digest_matches(const ByteSource& source, const SignedImage& image);

// True when the SignedData carries exactly one signer whose signature over
// the signed content verifies with the certificate embedded for it. Says
// nothing about whether that certificate is trusted.
bool signature_verifies(const SignedImage& image);

// True when the signer's certificate is meant for code signing, chains to
// an authority of `policy` through certificates that all allow code
// signing, none of them revoked by a revocation list that the policy's
// store holds and, when the policy names a publisher, has that subject;
// and the chain is valid now or, for a signature that carries a trusted
// timestamp (see authenticode_timestamp.h), at the moment it names.
bool signer_trusted(const SignedImage& image, const TrustPolicy& policy);

// All of the above: the image carries a valid signature of an accepted
// signer over exactly its present contents.
bool authenticode_valid(const ByteSource& source, const TrustPolicy& policy);

// The signer's subject in RFC 2253 form, or empty when there is none.
std::string signer_subject(const SignedImage& image);

} // namespace platform

/*
 * Finds the moments at which a signature is vouched to have existed. trusted_timestamp_times walks
 * the signer's unsigned attributes and hands each value of either timestamp form, with one shared
 * StampContext, to rfc3161_time or countersignature_time. Both hash the signer's encrypted digest,
 * compare the result with what the stamp claims, and check the authority's chain as of the moment
 * the stamp names. A step that fails yields nullopt, and the walk goes on to the next value.
 */
#include "platform/authenticode_timestamp.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ts.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>

namespace platform {
namespace {

// 1.3.6.1.4.1.311.3.3.1, DER-encoded contents: an RFC 3161 timestamp.
constexpr uint8_t kRfc3161TimestampOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x03, 0x03, 0x01};

// A hostile file may carry any number of timestamps; each costs a chain
// verification, so only the first few are looked at.
constexpr size_t kMaxTimestampsChecked = 8;

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using SignerInfoPtr = std::unique_ptr<PKCS7_SIGNER_INFO, Deleter<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, Deleter<TS_TST_INFO, TS_TST_INFO_free>>;
using VerifyCtxPtr = std::unique_ptr<TS_VERIFY_CTX, Deleter<TS_VERIFY_CTX, TS_VERIFY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

struct OpensslBytesDeleter {
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using OpensslBytes = std::unique_ptr<unsigned char, OpensslBytesDeleter>;

// What every timestamp is checked against: the signature it must cover,
// the certificates that came with it, the authorities, and the present.
struct StampContext {
    // The context only borrows: signature, certificates and policy must outlive it. A null
    // certificate set is allowed here; copy_of turns it into an empty stack, and
    // countersignature_time gives up on it.
    const ASN1_OCTET_STRING* signature;
    STACK_OF(X509) * certificates;
    const TrustPolicy& policy;
    std::time_t now;
};

bool is_rfc3161_timestamp(const ASN1_OBJECT* oid)
{
    const unsigned char* data = OBJ_get0_data(oid);
    return data && std::ranges::equal(std::span(data, OBJ_length(oid)), kRfc3161TimestampOid);
}

// Only digests that still resist collisions: with a weaker one a stamp
// could be made to fit another signature.
const EVP_MD* collision_resistant(const ASN1_OBJECT* algorithm)
{
    // An algorithm OpenSSL does not know maps to NID_undef and so ends in the null default as
    // well.
    switch (OBJ_obj2nid(algorithm)) {
    case NID_sha256: return EVP_sha256();
    case NID_sha384: return EVP_sha384();
    case NID_sha512: return EVP_sha512();
    default: return nullptr;
    }
}

// The digest of the signer's encrypted digest: what a timestamp vouches for.
std::optional<std::vector<unsigned char>> digest_of_signature(const EVP_MD* md, const ASN1_OCTET_STRING* signature)
{
    // Sized for the largest digest, then cut to the length written, such as 32 bytes for SHA-256.
    // A null md gives nullopt, so callers can pass on the result of collision_resistant unchecked.
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (!md || EVP_Digest(ASN1_STRING_get0_data(signature), static_cast<size_t>(ASN1_STRING_length(signature)),
                          digest.data(), &length, md, nullptr) != 1)
        return std::nullopt;
    digest.resize(length);
    return digest;
}

bool same_digest(const std::vector<unsigned char>& expected, const ASN1_OCTET_STRING* claimed)
{
    // The lengths must agree before the bytes are compared, or the comparison could read past the
    // shorter one. A null claim, from a missing attribute, counts as a mismatch.
    return claimed && static_cast<size_t>(ASN1_STRING_length(claimed)) == expected.size() &&
           CRYPTO_memcmp(ASN1_STRING_get0_data(claimed), expected.data(), expected.size()) == 0;
}

// A moment named by the stamp, as long as it is not in the future.
std::optional<std::time_t> moment_of(const ASN1_TIME* time, std::time_t now)
{
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return std::nullopt;
    // timegm reads the fields as UTC, where mktime would shift them by the local zone. Its error
    // value -1 is also the second before 1970, which is therefore refused too. A moment equal to
    // now passes.
    const std::time_t moment = timegm(&tm);
    if (moment == static_cast<std::time_t>(-1) || moment > now)
        return std::nullopt;
    return moment;
}

// The DER of an attribute value that is a SEQUENCE, whole.
std::optional<std::span<const unsigned char>> sequence_encoding(const ASN1_TYPE* value)
{
    if (!value || value->type != V_ASN1_SEQUENCE || !value->value.sequence)
        return std::nullopt;
    // For a SEQUENCE, OpenSSL keeps the complete encoding in the string, tag and length included,
    // so the span can go straight to a d2i function. It points into the attribute and is valid
    // only as long as that lives.
    const ASN1_STRING* der = value->value.sequence;
    return std::span(ASN1_STRING_get0_data(der), static_cast<size_t>(ASN1_STRING_length(der)));
}

STACK_OF(X509) * copy_of(STACK_OF(X509) * certificates)
{
    // The copy is a new stack holding its own reference to each certificate, so the verification
    // context can free it without touching the signature's set. Since a null set becomes an empty
    // stack, a null result means failure.
    return certificates ? X509_chain_up_ref(certificates) : sk_X509_new_null();
}

std::optional<std::time_t> rfc3161_time(const ASN1_TYPE* value, const StampContext& context)
{
    auto der = sequence_encoding(value);
    if (!der)
        return std::nullopt;
    const unsigned char* p = der->data();
    Pkcs7Ptr token(d2i_PKCS7(nullptr, &p, static_cast<long>(der->size())));
    // d2i moves p past what it parsed; bytes left over after the token make it malformed.
    if (!token || p != der->data() + der->size())
        return std::nullopt;
    TstInfoPtr info(PKCS7_to_TS_TST_INFO(token.get()));
    if (!info)
        return std::nullopt;
    const X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(info.get()));
    auto expected = algorithm ? digest_of_signature(collision_resistant(algorithm->algorithm), context.signature)
                              : std::nullopt;
    // Read before verification because the trust store below is built for this moment. Until the
    // token verifies, it is only a claim.
    auto moment = moment_of(TS_TST_INFO_get_time(info.get()), context.now);
    if (!expected || !moment)
        return std::nullopt;

    // The authority's chain is checked at the moment it names.
    X509StorePtr store = trust_store(context.policy, CertificateUsage::time_stamping, *moment);
    VerifyCtxPtr verify(TS_VERIFY_CTX_new());
    STACK_OF(X509)* certificates = copy_of(context.certificates);
    unsigned char* imprint = static_cast<unsigned char*>(OPENSSL_memdup(expected->data(), expected->size()));
    if (!store || !verify || !certificates || !imprint) {
        // Nothing has been handed over yet, so both are released by hand; either may be null,
        // which both calls accept. The store and the context free themselves.
        sk_X509_pop_free(certificates, X509_free);
        OPENSSL_free(imprint);
        return std::nullopt;
    }
    // The verification context owns what it is given from here on.
    TS_VERIFY_CTX_set_store(verify.get(), store.release());
    TS_VERIFY_CTX_set_certs(verify.get(), certificates);
    TS_VERIFY_CTX_set_imprint(verify.get(), imprint, static_cast<long>(expected->size()));
    // The signature flag checks the token's signer against the store, and the imprint flag
    // compares the token's imprint with the digest computed here. There is no request at hand, so
    // no nonce is compared.
    TS_VERIFY_CTX_set_flags(verify.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_IMPRINT);
    if (TS_RESP_verify_token(verify.get(), token.get()) != 1)
        return std::nullopt;
    return moment;
}

// The counter-signer's signature over its signed attributes, which are
// signed in their SET OF encoding.
bool attributes_signed_by(PKCS7_SIGNER_INFO* countersignature, const EVP_MD* md, X509* signer)
{
    unsigned char* encoded = nullptr;
    // PKCS7_ATTR_VERIFY encodes the attributes under a SET tag but in the order received. Sorting
    // them would change the bytes, and a signature made over another order would fail. With a null
    // output pointer, OpenSSL allocates the buffer that OpensslBytes then owns.
    const int length = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(countersignature->auth_attr), &encoded,
                                     ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    OpensslBytes attributes(encoded);
    EVP_PKEY* key = X509_get0_pubkey(signer);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    return length > 0 && key && ctx && countersignature->enc_digest &&
           EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), ASN1_STRING_get0_data(countersignature->enc_digest),
                            static_cast<size_t>(ASN1_STRING_length(countersignature->enc_digest)), attributes.get(),
                            static_cast<size_t>(length)) == 1;
}

// Its content type, when named, must be plain data: the signature bytes.
bool names_data_or_nothing(const PKCS7_SIGNER_INFO* countersignature)
{
    const ASN1_TYPE* type = PKCS7_get_signed_attribute(countersignature, NID_pkcs9_contentType);
    return !type || (type->type == V_ASN1_OBJECT && OBJ_obj2nid(type->value.object) == NID_pkcs7_data);
}

std::optional<std::time_t> countersignature_time(const ASN1_TYPE* value, const StampContext& context)
{
    auto der = sequence_encoding(value);
    if (!der)
        return std::nullopt;
    const unsigned char* p = der->data();
    SignerInfoPtr countersignature(d2i_PKCS7_SIGNER_INFO(nullptr, &p, static_cast<long>(der->size())));
    if (!countersignature || p != der->data() + der->size() || !countersignature->issuer_and_serial ||
        !countersignature->digest_alg || !countersignature->auth_attr || !names_data_or_nothing(countersignature.get()))
        return std::nullopt;
    const EVP_MD* md = collision_resistant(countersignature->digest_alg->algorithm);
    auto expected = digest_of_signature(md, context.signature);
    // This ties the attributes to the signature being stamped; attributes_signed_by below ties
    // them to the authority. Neither check is enough without the other.
    if (!expected || !same_digest(*expected, PKCS7_digest_from_attributes(countersignature->auth_attr)))
        return std::nullopt;
    const ASN1_TYPE* signing_time = PKCS7_get_signed_attribute(countersignature.get(), NID_pkcs9_signingTime);
    // The type is checked first because the value is a union, and only these two forms can be read
    // as a time.
    if (!signing_time || (signing_time->type != V_ASN1_UTCTIME && signing_time->type != V_ASN1_GENERALIZEDTIME))
        return std::nullopt;
    auto moment = moment_of(signing_time->value.asn1_string, context.now);
    if (!moment || !context.certificates)
        return std::nullopt;
    X509* authority = X509_find_by_issuer_and_serial(context.certificates, countersignature->issuer_and_serial->issuer,
                                                     countersignature->issuer_and_serial->serial);
    // The key must have signed the attributes, signing time included, before that time is used to
    // judge the chain.
    if (!authority || !attributes_signed_by(countersignature.get(), md, authority) ||
        !chain_trusted(authority, context.certificates, context.policy, CertificateUsage::time_stamping, *moment))
        return std::nullopt;
    return moment;
}

} // namespace

std::vector<std::time_t> trusted_timestamp_times(PKCS7_SIGNER_INFO* signer_info, STACK_OF(X509) * certificates,
                                                 const TrustPolicy& policy, std::time_t now)
{
    std::vector<std::time_t> moments;
    if (!signer_info || !signer_info->enc_digest)
        return moments;
    const StampContext context{signer_info->enc_digest, certificates, policy, now};
    STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_attributes(signer_info);
    size_t checked = 0;
    // The count is -1 for a null stack, so a signer without unsigned attributes skips the loop.
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes) && checked < kMaxTimestampsChecked; ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        const ASN1_OBJECT* oid = X509_ATTRIBUTE_get0_object(attribute);
        const bool rfc3161 = is_rfc3161_timestamp(oid);
        if (!rfc3161 && OBJ_obj2nid(oid) != NID_pkcs9_countersignature)
            continue;
        // The limit counts values across attributes, failed ones included: with three timestamp
        // attributes of four values each, the third is not reached. Attributes of other kinds do
        // not count.
        for (int v = 0; v < X509_ATTRIBUTE_count(attribute) && checked < kMaxTimestampsChecked; ++v, ++checked) {
            const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, v);
            auto moment = rfc3161 ? rfc3161_time(value, context) : countersignature_time(value, context);
            if (moment)
                moments.push_back(*moment);
        }
    }
    // Rejected stamps leave entries in the thread's OpenSSL error queue, which later calls could
    // mistake for their own.
    ERR_clear_error();
    return moments;
}

} // namespace platform

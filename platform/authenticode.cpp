#include "platform/authenticode.h"

#include "platform/authenticode_timestamp.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <span>

namespace platform {
namespace {

// SPC_INDIRECT_DATA_OBJID and SPC_PE_IMAGE_DATAOBJ, DER-encoded contents.
constexpr uint8_t kSpcIndirectData[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};
constexpr uint8_t kSpcPeImageData[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0F};

constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagSequence = 0x30;

using Bytes = std::span<const uint8_t>;

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;

struct SignerStackDeleter {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }   // the certificates belong to the PKCS7
};
using SignerStack = std::unique_ptr<STACK_OF(X509), SignerStackDeleter>;

// One DER element: its tag, its contents, and the whole encoding.
struct Tlv {
    uint8_t tag = 0;
    Bytes value;
    Bytes whole;
};

// Takes the next definite-length element off the front of `in`. Only the
// single-byte tags that Authenticode uses are accepted.
bool take_tlv(Bytes& in, Tlv& out)
{
    if (in.size() < 2 || (in[0] & 0x1F) == 0x1F)
        return false;
    size_t pos = 2;
    size_t length = in[1];
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        if (count == 0 || count > 4 || in.size() < 2 + count)
            return false;
        length = 0;
        for (size_t i = 0; i < count; ++i)
            length = length << 8 | in[2 + i];
        pos += count;
    }
    if (length > in.size() - pos)
        return false;
    out.tag = in[0];
    out.value = in.subspan(pos, length);
    out.whole = in.subspan(0, pos + length);
    in = in.subspan(pos + length);
    return true;
}

bool take_tagged(Bytes& in, uint8_t tag, Tlv& out)
{
    return take_tlv(in, out) && out.tag == tag;
}

bool same_bytes(Bytes a, Bytes b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Only digests that still resist collisions are accepted for the image hash.
const EVP_MD* image_digest_of(const Tlv& algorithm_oid)
{
    const unsigned char* p = algorithm_oid.whole.data();
    ObjectPtr oid(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(algorithm_oid.whole.size())));
    if (!oid)
        return nullptr;
    switch (OBJ_obj2nid(oid.get())) {
    case NID_sha256: return EVP_sha256();
    case NID_sha384: return EVP_sha384();
    case NID_sha512: return EVP_sha512();
    default: return nullptr;
    }
}

// SpcIndirectDataContent ::= SEQUENCE {
//   data SEQUENCE { type OBJECT IDENTIFIER, value ANY OPTIONAL },
//   messageDigest SEQUENCE { digestAlgorithm AlgorithmIdentifier, digest OCTET STRING } }
bool parse_indirect_data(Bytes encoded, SignedImage& image)
{
    Tlv outer, data, data_type, digest_info, algorithm, algorithm_oid, digest;
    if (!take_tagged(encoded, kTagSequence, outer) || !encoded.empty())
        return false;
    Bytes fields = outer.value;
    if (!take_tagged(fields, kTagSequence, data) || !take_tagged(fields, kTagSequence, digest_info) || !fields.empty())
        return false;
    Bytes data_fields = data.value;
    if (!take_tagged(data_fields, kTagOid, data_type) || !same_bytes(data_type.value, kSpcPeImageData))
        return false;
    Bytes info_fields = digest_info.value;
    if (!take_tagged(info_fields, kTagSequence, algorithm) || !take_tagged(info_fields, kTagOctetString, digest) ||
        !info_fields.empty())
        return false;
    Bytes algorithm_fields = algorithm.value;
    if (!take_tagged(algorithm_fields, kTagOid, algorithm_oid))
        return false;
    image.digest = image_digest_of(algorithm_oid);
    if (!image.digest || digest.value.size() != static_cast<size_t>(EVP_MD_get_size(image.digest)))
        return false;
    image.signed_content.assign(outer.value.begin(), outer.value.end());
    image.image_digest.assign(digest.value.begin(), digest.value.end());
    return true;
}

bool is_spc_indirect_data(const ASN1_OBJECT* oid)
{
    if (!oid)
        return false;
    const unsigned char* data = OBJ_get0_data(oid);
    return data && same_bytes(Bytes(data, OBJ_length(oid)), kSpcIndirectData);
}

// The DER after the SignedData may only be the zero padding that aligns
// the entry to 8 bytes.
bool only_padding(Bytes rest)
{
    return rest.size() < 8 && std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0; });
}

bool parse_signed_data(const PeCertificate& entry, SignedImage& image)
{
    if (entry.revision != kWinCertRevision2 || entry.type != kWinCertTypePkcsSignedData)
        return false;
    const unsigned char* p = entry.data.data();
    image.pkcs7.reset(d2i_PKCS7(nullptr, &p, static_cast<long>(entry.data.size())));
    if (!image.pkcs7 || !only_padding(Bytes(p, entry.data.data() + entry.data.size())))
        return false;
    PKCS7* p7 = image.pkcs7.get();
    if (!PKCS7_type_is_signed(p7) || !p7->d.sign || !p7->d.sign->contents)
        return false;
    PKCS7* inner = p7->d.sign->contents;
    if (!is_spc_indirect_data(inner->type) || !inner->d.other || inner->d.other->type != V_ASN1_SEQUENCE ||
        !inner->d.other->value.sequence)
        return false;
    const ASN1_STRING* content = inner->d.other->value.sequence;
    return parse_indirect_data(Bytes(ASN1_STRING_get0_data(content), static_cast<size_t>(ASN1_STRING_length(content))),
                               image);
}

// The signed content as PKCS7_verify reads it. Behind a buffering filter
// rather than a bare memory BIO: for a memory BIO, OpenSSL 3.0 makes a
// private copy that it leaks when the SignedData names a digest it does not
// know, and such files are exactly what a hostile download contains.
BioPtr content_reader(const std::vector<uint8_t>& content)
{
    BioPtr memory(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    BioPtr buffer(BIO_new(BIO_f_buffer()));
    if (!memory || !buffer)
        return nullptr;
    BIO_push(buffer.get(), memory.release());
    return buffer;
}

PKCS7_SIGNER_INFO* only_signer_info(const SignedImage& image)
{
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(image.pkcs7.get());
    return infos && sk_PKCS7_SIGNER_INFO_num(infos) == 1 ? sk_PKCS7_SIGNER_INFO_value(infos, 0) : nullptr;
}

// Authenticode signs its attributes; their content type must name what was
// actually signed, or another kind of content could be passed off as code.
bool content_type_attribute_matches(PKCS7_SIGNER_INFO* info)
{
    ASN1_TYPE* type = PKCS7_get_signed_attribute(info, NID_pkcs9_contentType);
    return type && type->type == V_ASN1_OBJECT && is_spc_indirect_data(type->value.object);
}

X509* only_signer(const SignedImage& image, SignerStack& holder)
{
    holder.reset(PKCS7_get0_signers(image.pkcs7.get(), nullptr, 0));
    return holder && sk_X509_num(holder.get()) == 1 ? sk_X509_value(holder.get(), 0) : nullptr;
}

std::string subject_of(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // RFC 2253 form, but UTF-8 kept as it is rather than escaped byte by byte.
    const unsigned long flags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
    if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0, flags) < 0)
        return {};
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

} // namespace

std::optional<SignedImage> parse_signed_image(const ByteSource& source)
{
    std::optional<PeLayout> layout = parse_pe_layout(source);
    if (!layout)
        return std::nullopt;
    std::optional<std::vector<PeCertificate>> entries = read_certificates(source, *layout);
    if (!entries || entries->empty())
        return std::nullopt;
    SignedImage image;
    image.layout = std::move(*layout);
    // Further signatures travel nested inside the first one's unsigned
    // attributes; the first entry is the signature of the image.
    bool ok = parse_signed_data(entries->front(), image);
    ERR_clear_error();
    if (!ok)
        return std::nullopt;
    return image;
}

bool image_digest_matches(const ByteSource& source, const SignedImage& image)
{
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), image.digest, nullptr) != 1)
        return false;
    std::vector<uint8_t> chunk(64 * 1024);
    for (const ByteRange& range : image.layout.hashed_ranges) {
        for (uint64_t done = 0; done < range.length;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), range.length - done));
            std::span<uint8_t> part(chunk.data(), n);
            if (!source.read_at(range.offset + done, part) || EVP_DigestUpdate(ctx.get(), part.data(), n) != 1)
                return false;
            done += n;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return false;
    return length == image.image_digest.size() && CRYPTO_memcmp(digest, image.image_digest.data(), length) == 0;
}

bool signature_verifies(const SignedImage& image)
{
    PKCS7_SIGNER_INFO* info = only_signer_info(image);
    if (!info || !content_type_attribute_matches(info))
        return false;
    BioPtr content = content_reader(image.signed_content);
    // The chain is checked on its own (signer_trusted): OpenSSL's S/MIME
    // purpose check would refuse a code-signing certificate.
    bool ok = content && PKCS7_verify(image.pkcs7.get(), nullptr, nullptr, content.get(), nullptr,
                                      PKCS7_BINARY | PKCS7_NOVERIFY) == 1;
    ERR_clear_error();
    return ok;
}

bool signer_trusted(const SignedImage& image, const TrustPolicy& policy)
{
    SignerStack holder;
    X509* signer = only_signer(image, holder);
    if (!signer || (!policy.accepted_publisher.empty() && subject_of(signer) != policy.accepted_publisher)) {
        ERR_clear_error();
        return false;
    }
    STACK_OF(X509)* certificates = image.pkcs7->d.sign->cert;
    bool ok = chain_trusted(signer, certificates, policy, CertificateUsage::code_signing);
    // Signing certificates expire long before the installers they signed:
    // a timestamp from a trusted authority shows the signature was made
    // while the certificate was valid. Looked at only when needed.
    if (!ok) {
        for (std::time_t moment :
             trusted_timestamp_times(only_signer_info(image), certificates, policy, std::time(nullptr))) {
            if ((ok = chain_trusted(signer, certificates, policy, CertificateUsage::code_signing, moment)))
                break;
        }
    }
    ERR_clear_error();
    return ok;
}

bool authenticode_valid(const ByteSource& source, const TrustPolicy& policy)
{
    std::optional<SignedImage> image = parse_signed_image(source);
    return image && image_digest_matches(source, *image) && signature_verifies(*image) &&
           signer_trusted(*image, policy);
}

std::string signer_subject(const SignedImage& image)
{
    SignerStack holder;
    X509* signer = only_signer(image, holder);
    std::string subject = signer ? subject_of(signer) : std::string();
    ERR_clear_error();
    return subject;
}

} // namespace platform

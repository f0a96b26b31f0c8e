/*
 * Makes time-stamp answers as DER bytes in memory with OpenSSL, naming a time the caller hands in.
 * Loading reads the PEM files once into a signer object; both kinds of reply then sign from what
 * it holds. The RFC 3161 reply lets OpenSSL parse the request and call back for serial number and
 * time, while the Authenticode reply builds a CMS structure step by step. A step that fails
 * returns nothing and moves OpenSSL's queued errors into the caller's text. The serial counter is
 * plain shared state without a lock, so calls on one signer must not overlap.
 */
#include "tsa_stamps.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/ts.h>

namespace sigtest {
namespace {

struct FreeBio { void operator()(BIO* b) const { BIO_free(b); } };
struct FreeContext { void operator()(TS_RESP_CTX* c) const { TS_RESP_CTX_free(c); } };
struct FreeResponse { void operator()(TS_RESP* r) const { TS_RESP_free(r); } };
struct FreeObject { void operator()(ASN1_OBJECT* o) const { ASN1_OBJECT_free(o); } };
struct FreeCms { void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); } };
struct FreeTime { void operator()(ASN1_TIME* t) const { ASN1_TIME_free(t); } };
using UniqueBio = std::unique_ptr<BIO, FreeBio>;

// `what`, followed by what OpenSSL queued up about it (the queue is emptied).
std::string failure(const std::string& what)
{
    std::string text = what;
    // Takes the oldest error first and gets 0 once the queue is empty, so no entry is left to turn
    // up in a later failure's text.
    while (unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        text += std::string("\n  ") + line;
    }
    return text;
}

// Nothing, with the reason in `error`.
std::nullopt_t fail(std::string* error, const std::string& what)
{
    if (error)
        *error = failure(what);
    // The bare nullopt converts to either optional type, so load and both reply methods can share
    // `return fail(...)`.
    return std::nullopt;
}

// The BIO reads straight from `bytes` without copying, so the string must outlive it. The explicit
// length keeps NUL bytes in the data.
UniqueBio read_only(const std::string& bytes)
{
    return UniqueBio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

std::string bytes_of(BIO* memory)
{
    char* data = nullptr;
    // `data` points into the BIO's own buffer, hence the copy before the caller frees the BIO.
    const long size = BIO_get_mem_data(memory, &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

ASN1_INTEGER* next_serial(TS_RESP_CTX*, void* data)
{
    // `data` is the signer's serial_, which outlives each context. It is raised before use, so
    // from 0 the first stamp gets 1 and the next 2.
    long& serial = *static_cast<long*>(data);
    ASN1_INTEGER* number = ASN1_INTEGER_new();
    if (number && !ASN1_INTEGER_set(number, ++serial)) {
        ASN1_INTEGER_free(number);
        return nullptr;
    }
    return number;
}

int stamp_time(TS_RESP_CTX*, void* data, long* seconds, long* microseconds)
{
    *seconds = static_cast<long>(*static_cast<const std::time_t*>(data));
    *microseconds = 0;
    return 1;
}

// The status of `response` with its text, as "status 2: text".
std::string status_of(TS_RESP* response)
{
    TS_STATUS_INFO* info = TS_RESP_get_status_info(response);
    std::string text = "status " + std::to_string(ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(info)));
    const STACK_OF(ASN1_UTF8STRING)* lines = TS_STATUS_INFO_get0_text(info);
    // The text is optional: for a null stack the count is -1 and the loop does not run.
    for (int i = 0; i < sk_ASN1_UTF8STRING_num(lines); ++i) {
        const ASN1_UTF8STRING* line = sk_ASN1_UTF8STRING_value(lines, i);
        text += ": " + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(line)),
                                   static_cast<size_t>(ASN1_STRING_length(line)));
    }
    return text;
}

} // namespace

std::optional<StampSigner> StampSigner::load(const std::string& cert_path, const std::string& key_path,
                                             const std::string& chain_path, std::string* error)
{
    StampSigner signer;
    // A file that does not open and one without a readable certificate both leave cert_ null, so
    // one test below covers both.
    if (UniqueBio in{BIO_new_file(cert_path.c_str(), "r")})
        signer.cert_.reset(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    if (!signer.cert_)
        return fail(error, "cannot read the certificate " + cert_path);
    if (UniqueBio in{BIO_new_file(key_path.c_str(), "r")})
        signer.key_.reset(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    if (!signer.key_)
        return fail(error, "cannot read the key " + key_path);
    signer.chain_.reset(sk_X509_new_null());
    if (!signer.chain_)
        return fail(error, "out of memory");
    if (!chain_path.empty()) {
        UniqueBio in{BIO_new_file(chain_path.c_str(), "r")};
        while (X509* cert = in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr) {
            if (!sk_X509_push(signer.chain_.get(), cert)) {
                // Only a successful push hands the certificate to the stack, so here it is still
                // ours to free.
                X509_free(cert);
                return fail(error, "out of memory");
            }
        }
        ERR_clear_error();   // the end of the file
        // A chain file that could not be opened also ends here, with zero certificates read.
        if (sk_X509_num(signer.chain_.get()) == 0)
            return fail(error, "no certificate in " + chain_path);
    }
    return signer;
}

std::optional<std::string> StampSigner::rfc3161_reply(const std::string& query, std::time_t when, std::string* error)
{
    std::unique_ptr<TS_RESP_CTX, FreeContext> context(TS_RESP_CTX_new());
    std::unique_ptr<ASN1_OBJECT, FreeObject> policy(OBJ_txt2obj("1.2.3.4.1", 1));
    // The context takes its own references or copies, so our owners still free theirs. The default
    // policy serves requests that name none; an imprint made with a hash other than these three is
    // refused.
    if (!context || !policy || !TS_RESP_CTX_set_signer_cert(context.get(), cert_.get()) ||
        !TS_RESP_CTX_set_signer_key(context.get(), key_.get()) ||
        (sk_X509_num(chain_.get()) > 0 && !TS_RESP_CTX_set_certs(context.get(), chain_.get())) ||
        !TS_RESP_CTX_set_signer_digest(context.get(), EVP_sha256()) ||
        !TS_RESP_CTX_set_ess_cert_id_digest(context.get(), EVP_sha256()) ||
        !TS_RESP_CTX_set_def_policy(context.get(), policy.get()) ||
        !TS_RESP_CTX_add_md(context.get(), EVP_sha256()) || !TS_RESP_CTX_add_md(context.get(), EVP_sha384()) ||
        !TS_RESP_CTX_add_md(context.get(), EVP_sha512()) || !TS_RESP_CTX_set_accuracy(context.get(), 1, 0, 0))
        return fail(error, "cannot set up the time-stamp response");
    TS_RESP_CTX_set_serial_cb(context.get(), next_serial, &serial_);
    TS_RESP_CTX_set_time_cb(context.get(), stamp_time, &when);

    UniqueBio in = read_only(query);
    std::unique_ptr<TS_RESP, FreeResponse> response(in ? TS_RESP_create_response(context.get(), in.get()) : nullptr);
    if (!response)
        return fail(error, "cannot make the time-stamp response");
    // OpenSSL also returns a response when it refuses a request, so a non-null pointer does not
    // yet mean a stamp: status 2, a rejection, must become a failure here.
    const long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response.get())));
    if (status != TS_STATUS_GRANTED && status != TS_STATUS_GRANTED_WITH_MODS)
        return fail(error, "the time-stamp request was not granted (" + status_of(response.get()) + ")");
    UniqueBio out(BIO_new(BIO_s_mem()));
    if (!out || !i2d_TS_RESP_bio(out.get(), response.get()))
        return fail(error, "cannot encode the time-stamp response");
    return bytes_of(out.get());
}

std::optional<std::string> StampSigner::authenticode_reply(const std::string& content, std::time_t when,
                                                           std::string* error)
{
    // Signed in steps so that the signer info gets our signingTime before
    // the signature is made; the current time is added only where none is.
    const unsigned flags = CMS_BINARY | CMS_NOSMIMECAP;
    // No signer is given yet, and CMS_PARTIAL keeps the structure open for one. CMS_BINARY stops
    // line-ending translation, which would alter the signature bytes being stamped.
    std::unique_ptr<CMS_ContentInfo, FreeCms> cms(
        CMS_sign(nullptr, nullptr, sk_X509_num(chain_.get()) > 0 ? chain_.get() : nullptr, nullptr,
                 flags | CMS_PARTIAL));
    // `signer` points into `cms` and is freed with it.
    CMS_SignerInfo* signer =
        cms ? CMS_add1_signer(cms.get(), cert_.get(), key_.get(), EVP_sha256(), flags | CMS_PARTIAL) : nullptr;
    std::unique_ptr<ASN1_TIME, FreeTime> time(ASN1_TIME_set(nullptr, when));
    // The length -1 says that the data is an ASN.1 object rather than raw bytes. Its type is asked
    // for because ASN1_TIME_set picks UTCTime up to 2049 and GeneralizedTime after that.
    if (!signer || !time ||
        !CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_signingTime, ASN1_STRING_type(time.get()), time.get(), -1))
        return fail(error, "cannot set up the signature");
    UniqueBio in = read_only(content);
    // Without CMS_PARTIAL this time: the content is digested and the signed attributes,
    // signingTime among them, are signed, so no attribute may be added after this.
    if (!in || !CMS_final(cms.get(), in.get(), nullptr, flags))
        return fail(error, "cannot sign the content");
    UniqueBio out(BIO_new(BIO_s_mem()));
    if (!out || !i2d_CMS_bio(out.get(), cms.get()))
        return fail(error, "cannot encode the signature");
    return bytes_of(out.get());
}

} // namespace sigtest

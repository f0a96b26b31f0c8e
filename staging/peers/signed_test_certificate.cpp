/*
 * Builds a server certificate in-process with libcrypto and signs it with an authority read from
 * PEM files. The authority's certificate and key are loaded first, then a fresh P-256 key is
 * generated, the X509 fields and extensions are filled in, and the signature is made over the
 * result. Output files are opened only after signing has worked, so an earlier failure leaves
 * nothing on disk. The objects held across steps sit in unique_ptrs with matching deleters, so an
 * early return releases them.
 */
#include "signed_test_certificate.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>

namespace testsupport {
namespace {

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using File = std::unique_ptr<std::FILE, FileClose>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;

Certificate read_certificate(const std::string& path)
{
    File file(std::fopen(path.c_str(), "r"));
    return Certificate(file ? PEM_read_X509(file.get(), nullptr, nullptr, nullptr) : nullptr);
}

Key read_key(const std::string& path)
{
    File file(std::fopen(path.c_str(), "r"));
    // With no callback or passphrase given, libcrypto asks at the terminal for an encrypted key,
    // so an unattended run needs an unencrypted one.
    return Key(file ? PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr);
}

bool add_extension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension)
        return false;
    // X509_add_ext stores a copy (-1 appends it), so the local extension is freed whether or not
    // it was added.
    bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

} // namespace

std::optional<SignedCertificate> sign_test_certificate(const std::string& ca_file, const std::string& ca_key_file,
                                                       const std::string& folder, const std::string& name,
                                                       const std::vector<std::string>& alt_names, int from_days,
                                                       int to_days)
{
    Certificate authority = read_certificate(ca_file);
    Key authority_key = read_key(ca_key_file);
    Key key(EVP_EC_gen("P-256"));
    Certificate certificate(X509_new());
    if (!authority || !authority_key || !key || !certificate)
        return std::nullopt;
    // The version field counts from zero: 2 means X.509 v3, which extensions need.
    X509_set_version(certificate.get(), 2);
    // Each certificate of the authority its own serial number.
    static std::atomic<long> made_so_far{0};
    // The counter separates certificates made in the same second: at time 1700000000 the first two
    // get 1700000000001 and 1700000000002.
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), static_cast<long>(std::time(nullptr)) * 1000 + ++made_so_far);
    // Offsets are seconds from now: from_days -10 gives -864000, and with to_days -1 the
    // certificate expired yesterday.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), static_cast<long>(from_days) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), static_cast<long>(to_days) * 86400);
    X509_set_pubkey(certificate.get(), key.get());
    // This pointer belongs to the certificate: the entry added through it changes the certificate
    // directly, and it must not be freed.
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(authority.get()));
    std::string names;
    for (const std::string& alt : alt_names)
        names += (names.empty() ? "" : ",") + alt;
    // The signature covers the extensions, so signing has to stay last.
    if ((!names.empty() && !add_extension(certificate.get(), authority.get(), NID_subject_alt_name, names)) ||
        !add_extension(certificate.get(), authority.get(), NID_basic_constraints, "CA:FALSE") ||
        !add_extension(certificate.get(), authority.get(), NID_ext_key_usage, "serverAuth") ||
        X509_sign(certificate.get(), authority_key.get(), EVP_sha256()) == 0)
        return std::nullopt;
    SignedCertificate made{folder + "/" + name + ".pem", folder + "/" + name + ".key"};
    File cert_out(std::fopen(made.cert_file.c_str(), "w"));
    File key_out(std::fopen(made.key_file.c_str(), "w"));
    // The null cipher writes the key unencrypted, so a server can load it without a passphrase.
    if (!cert_out || !key_out || PEM_write_X509(cert_out.get(), certificate.get()) != 1 ||
        PEM_write_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::nullopt;
    return made;
}

} // namespace testsupport
